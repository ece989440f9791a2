#include "cvguard/server/thread_pool.h"

#include <system_error>

#include "cvguard/service_logger.h"

bool CThreadPool::Start() {
    std::lock_guard held(lock_);
    if (started_) return false;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    try {
        for (unsigned i = 0; i < 2 * processors; ++i) threads_.emplace_back([this] { WorkerThread(); });
    } catch (const std::system_error&) {
        if (threads_.empty()) return false;
    }
    started_ = true;
    return true;
}

bool CThreadPool::QueueWork(WorkFunction function, void* context) {
    std::lock_guard held(lock_);
    if (!started_) return false;
    items_.push_back({false, function, context});
    queued_.notify_one();
    return true;
}

void CThreadPool::Stop() {
    {
        std::lock_guard held(lock_);
        if (!started_) return;
        started_ = false;
        // Quit items go behind the work already queued, one per thread.
        for (size_t i = 0; i < threads_.size(); ++i) items_.push_back({true, nullptr, nullptr});
        queued_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void CThreadPool::WorkerThread() {
    for (;;) {
        WorkItem item{};
        {
            std::unique_lock held(lock_);
            queued_.wait(held, [this] { return !items_.empty(); });
            item = items_.front();
            items_.pop_front();
        }
        if (item.quit) return;
        try {
            item.function(item.context);
        } catch (unsigned code) {
            CVGUARD_LOG("\n Worker thread has thrown an exception, 0x%X !!!\n", code);
        }
    }
}
