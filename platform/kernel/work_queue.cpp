/*
 * Runs queued routines on two worker threads shared by the whole process. Queue appends to a deque
 * under one mutex and starts the workers on its first call; each worker pops from the front, runs
 * the routine with the lock released, and counts it in running_ meanwhile. Flush waits on the same
 * condition variable until the deque is empty and nothing runs, and destruction sets stopping_,
 * wakes the workers and joins them once they drain the deque.
 */
#include "platform/kernel/work_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::kernel {
namespace {

class WorkQueue {
public:
    static constexpr int kWorkers = 2;

    ~WorkQueue() {
        {
            std::lock_guard held(lock_);
            // Set under the lock so a worker between its check and its wait cannot miss the
            // wake-up.
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    bool Queue(std::function<void()> routine) {
        std::lock_guard held(lock_);
        if (stopping_) {
            return false;
        }
        // Workers start lazily under the lock, so only the first Queue creates them.
        if (workers_.empty()) {
            for (int i = 0; i < kWorkers; ++i) {
                workers_.emplace_back([this] { Work(); });
            }
        }
        items_.push_back(std::move(routine));
        changed_.notify_one();
        return true;
    }

    void Flush() {
        std::unique_lock held(lock_);
        // Both conditions are needed: an empty deque alone would return while a popped routine was
        // still running.
        changed_.wait(held, [this] { return items_.empty() && running_ == 0; });
    }

private:
    void Work() {
        std::unique_lock held(lock_);
        for (;;) {
            // With items left a worker keeps going even when stopping, so queued work drains
            // before exit.
            changed_.wait(held, [this] { return stopping_ || !items_.empty(); });
            if (items_.empty()) {
                return;  // stopping, and everything queued has run
            }
            std::function<void()> routine = std::move(items_.front());
            items_.pop_front();
            ++running_;
            // Unlocked while the routine runs, so other workers, Queue and Flush proceed and a
            // routine may queue more work.
            held.unlock();
            routine();
            held.lock();
            --running_;
            // notify_all, since Flush waiters and idle workers share changed_.
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> items_;
    std::vector<std::thread> workers_;
    int running_ = 0;
    bool stopping_ = false;
};

WorkQueue& SystemQueue() {
    // Built on first use and destroyed at exit, which joins the workers then.
    static WorkQueue queue;
    return queue;
}

}  // namespace

bool QueueWorkItem(std::function<void()> routine) { return SystemQueue().Queue(std::move(routine)); }

void FlushWorkQueue() { SystemQueue().Flush(); }

}  // namespace cv::kernel
