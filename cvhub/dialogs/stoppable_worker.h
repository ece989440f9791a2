#pragma once
// The worker thread of a progress dialog: one at a time runs the work with
// a stop flag; Stop sets the flag and waits without a time limit, so the
// work always ends at a point of its own choosing. `running` turns false
// before `afterwards` runs, so a dialog told then sees the worker gone.
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

namespace cv::hub {

class StoppableWorker {
public:
    StoppableWorker() = default;
    ~StoppableWorker() { Stop(); }
    StoppableWorker(const StoppableWorker&) = delete;
    StoppableWorker& operator=(const StoppableWorker&) = delete;

    // Starts the work unless a worker runs; false when one runs or no
    // thread can start.
    bool Start(std::function<void(const std::atomic<bool>& stop)> work, std::function<void()> afterwards) {
        if (running_.load()) return false;
        if (thread_.joinable()) thread_.join();
        stop_ = false;
        running_ = true;
        try {
            thread_ = std::thread([this, work = std::move(work), afterwards = std::move(afterwards)] {
                work(stop_);
                running_ = false;
                if (afterwards) afterwards();
            });
        } catch (const std::system_error&) {
            running_ = false;
            return false;
        }
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool running() const { return running_.load(); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
};

}  // namespace cv::hub
