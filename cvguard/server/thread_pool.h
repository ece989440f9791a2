#pragma once
// The worker pool of the mount service: two threads per processor take work
// items from one queue (the service's completion port) and run them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class CThreadPool {
public:
    using WorkFunction = void (*)(void* context);

    CThreadPool() = default;
    ~CThreadPool() { Stop(); }
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // False when already started or no thread could be made.
    bool Start();
    // False when the pool is not running.
    bool QueueWork(WorkFunction function, void* context);
    // Lets every queued item run, then ends the threads.
    void Stop();

    size_t threadCount() const { return threads_.size(); }

private:
    struct WorkItem {
        bool quit;
        WorkFunction function;
        void* context;
    };
    void WorkerThread();

    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<WorkItem> items_;
    std::vector<std::thread> threads_;
    bool started_ = false;
};
