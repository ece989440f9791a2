/*
 * Implements events, semaphores and the kernel mutex on std::mutex and condition variables. Each
 * Wait re-checks its state after every wake-up and reports a passed deadline as STATUS_TIMEOUT.
 */
#include "platform/kernel/sync.h"

namespace cv::kernel {
namespace {

// Waits on `cv` until `ready()` or the time-out; true when ready.
template <class Ready>
bool WaitUntil(std::unique_lock<std::mutex>& held, std::condition_variable& cv, Timeout timeout, Ready ready) {
    if (timeout.infinite()) {
        cv.wait(held, ready);
        return true;
    }
    // wait_until returns the predicate's value at exit, so a signal that lands at the deadline
    // still counts as success.
    return cv.wait_until(held, std::chrono::steady_clock::now() + timeout.interval(), ready);
}

}  // namespace

bool Event::Set() {
    std::lock_guard held(lock_);
    const bool previous = signalled_;
    signalled_ = true;
    if (type_ == EventType::Notification) {
        changed_.notify_all();
    } else {
        // One waiter is enough here, because a satisfied wait resets the event.
        changed_.notify_one();
    }
    return previous;
}

bool Event::Reset() {
    std::lock_guard held(lock_);
    const bool previous = signalled_;
    signalled_ = false;
    return previous;
}

bool Event::IsSignalled() const {
    std::lock_guard held(lock_);
    return signalled_;
}

NTSTATUS Event::Wait(Timeout timeout) {
    std::unique_lock held(lock_);
    if (!WaitUntil(held, changed_, timeout, [this] { return signalled_; })) {
        return STATUS_TIMEOUT;
    }
    if (type_ == EventType::Synchronization) {
        // Consumes the signal, so the next waiter blocks until another Set.
        signalled_ = false;
    }
    return STATUS_SUCCESS;
}

bool Semaphore::Release(int32_t count) {
    std::lock_guard held(lock_);
    // Comparing against limit_ - count_ avoids overflowing count_ + count. With limit 4 and count
    // 3, Release(2) fails and Release(1) succeeds.
    if (count <= 0 || count > limit_ - count_) {
        return false;
    }
    count_ += count;
    changed_.notify_all();
    return true;
}

NTSTATUS Semaphore::Wait(Timeout timeout) {
    std::unique_lock held(lock_);
    if (!WaitUntil(held, changed_, timeout, [this] { return count_ > 0; })) {
        return STATUS_TIMEOUT;
    }
    --count_;
    return STATUS_SUCCESS;
}

NTSTATUS KernelMutex::Wait(Timeout timeout) {
    if (timeout.infinite()) {
        mutex_.lock();
        return STATUS_SUCCESS;
    }
    // The mutex is recursive, so a thread that already owns it succeeds at once.
    return mutex_.try_lock_for(timeout.interval()) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

}  // namespace cv::kernel
