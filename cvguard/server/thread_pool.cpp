/*
 * Runs a fixed set of worker threads over one shared queue of work items. Start makes two threads
 * per processor, and QueueWork appends an item under the queue lock and wakes one thread. Stop
 * appends one quit item per thread behind the pending work, then waits for the running count to
 * reach zero. The queue and its counter live in a shared_ptr that each thread also holds, so a
 * thread that Stop cancels and detaches can still lock and decrement them after the pool is gone.
 */
#include "cvguard/server/thread_pool.h"

#include <pthread.h>

#include <system_error>

#include "cvguard/service_logger.h"

namespace {

// Cancellation is allowed only while a work item runs, so that a cancelled
// thread never leaves the queue half changed.
class CancelWhileWorking {
public:
    CancelWhileWorking() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~CancelWhileWorking() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    CancelWhileWorking(const CancelWhileWorking&) = delete;
    CancelWhileWorking& operator=(const CancelWhileWorking&) = delete;
};

}  // namespace

bool CThreadPool::Start() {
    std::lock_guard held(queue_->lock);
    if (started_) return false;
    // hardware_concurrency may report 0 when the count is unknown; the max makes that 1, so four
    // processors give eight threads and an unknown count gives two.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    try {
        for (unsigned i = 0; i < 2 * processors; ++i) {
            // running rises only after the thread exists, and each thread lowers it in its Ending
            // destructor, so it counts exactly the threads made.
            threads_.emplace_back(WorkerThread, queue_);
            ++queue_->running;
        }
    } catch (const std::system_error&) {
        // A failure partway still starts the pool with the threads already made; only a pool with
        // no thread at all fails Start.
        if (threads_.empty()) return false;
    }
    started_ = true;
    return true;
}

bool CThreadPool::QueueWork(WorkFunction function, void* context) {
    std::lock_guard held(queue_->lock);
    if (!started_) return false;
    // quit false marks real work; items run in the order they were queued.
    queue_->items.push_back({false, function, context});
    queue_->queued.notify_one();
    return true;
}

void CThreadPool::Stop() {
    std::unique_lock held(queue_->lock);
    if (!started_) return;
    // Cleared first, so QueueWork refuses new items while the queue drains.
    started_ = false;
    // Quit items go behind the work already queued, one per thread.
    for (size_t i = 0; i < threads_.size(); ++i) queue_->items.push_back({true, nullptr, nullptr});
    queue_->queued.notify_all();
    // The predicate form returns false only when the wait ran out with threads still counted as
    // running.
    if (!queue_->ended.wait_for(held, stopWait_, [this] { return queue_->running == 0; })) {
        CVGUARD_LOG("Worker pool: %zu threads did not end within %lld ms and are cancelled\n", queue_->running,
                    static_cast<long long>(stopWait_.count()));
        // Cancellation acts only inside a work item, because each worker keeps it disabled
        // everywhere else.
        for (std::thread& thread : threads_) pthread_cancel(thread.native_handle());
        // A thread that ended joins at once; one still stuck is left behind.
        queue_->ended.wait_for(held, std::chrono::seconds(1), [this] { return queue_->running == 0; });
    }
    const bool allEnded = queue_->running == 0;
    // The lock is released before joining, so an ending thread's Ending destructor can still take
    // it.
    held.unlock();
    for (std::thread& thread : threads_) {
        // Either every thread is joined or every thread is detached, because joining a stuck
        // thread would block Stop.
        if (allEnded) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    threads_.clear();
}

void CThreadPool::WorkerThread(std::shared_ptr<Queue> queue) {
    // Disabled from the start, so a cancel never lands while the thread waits on or holds the
    // queue lock.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // Counted out however the thread ends, cancelled (its stack unwound) or not.
    struct Ending {
        Queue& queue;
        ~Ending() {
            std::lock_guard held(queue.lock);
            --queue.running;
            queue.ended.notify_all();
        }
    } ending{*queue};
    for (;;) {
        WorkItem item{};
        {
            std::unique_lock held(queue->lock);
            // The predicate absorbs spurious wake-ups; a thread leaves the wait only with an item
            // to take.
            queue->queued.wait(held, [&queue] { return !queue->items.empty(); });
            item = queue->items.front();
            queue->items.pop_front();
        }
        // Quit items come only from Stop and sit behind earlier work, so each thread finishes the
        // queued items before it ends.
        if (item.quit) return;
        try {
            CancelWhileWorking cancellable;
            item.function(item.context);
        } catch (unsigned code) {
            CVGUARD_LOG("\n Worker thread has thrown an exception, 0x%X !!!\n", code);
        }
    }
}
