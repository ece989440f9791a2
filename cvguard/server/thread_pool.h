#pragma once
// The worker pool of the mount service: two threads per processor take work
// items from one queue (the service's completion port) and run them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CThreadPool {
public:
    using WorkFunction = void (*)(void* context);
    // How long Stop waits for the threads before it ends the ones still working.
    static constexpr std::chrono::milliseconds kStopWait{30000};

    explicit CThreadPool(std::chrono::milliseconds stopWait = kStopWait) : stopWait_(stopWait) {}
    ~CThreadPool() { Stop(); }
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // False when already started or no thread could be made.
    bool Start();
    // False when the pool is not running.
    bool QueueWork(WorkFunction function, void* context);
    // Lets every queued item run, then ends the threads. A thread whose work
    // has not ended within the stop wait is cancelled at its next blocking
    // call (its stack unwound) and left to end on its own: a stop never waits
    // for ever on one stuck transfer.
    void Stop();

    size_t threadCount() const { return threads_.size(); }

private:
    struct WorkItem {
        bool quit;
        WorkFunction function;
        void* context;
    };
    // What the threads share; a thread left behind by Stop keeps it alive.
    struct Queue {
        std::mutex lock;
        std::condition_variable queued;
        std::condition_variable ended;
        std::deque<WorkItem> items;
        size_t running = 0;
    };
    static void WorkerThread(std::shared_ptr<Queue> queue);

    const std::chrono::milliseconds stopWait_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::thread> threads_;
    bool started_ = false;  // under queue_->lock
};
