#pragma once
// A thread of the layer that does one round of work at once and then once a
// period, until it is stopped or a round reports that it is done.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace cvfob {

class PeriodicTask {
public:
    PeriodicTask() = default;
    // Stops the thread and waits for it.
    ~PeriodicTask() { Stop(); }
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    // round returns false when there is nothing more to do. False (logged)
    // when the thread cannot start.
    bool Start(std::chrono::milliseconds period, std::function<bool()> round);
    void Stop();

private:
    void Run(std::chrono::milliseconds period, const std::function<bool()>& round);

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace cvfob
