#pragma once
// Kernel synchronisation objects as plain C++ objects. Waits return
// STATUS_SUCCESS or STATUS_TIMEOUT, as kernel waits do.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/timeout.h"

namespace cv::kernel {

enum class EventType {
    Notification,     // stays signalled until reset; releases every waiter
    Synchronization,  // a satisfied wait resets it; releases one waiter
};

class Event {
public:
    explicit Event(EventType type = EventType::Notification, bool signalled = false)
        : type_(type), signalled_(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Both return the previous state.
    bool Set();
    bool Reset();
    bool IsSignalled() const;
    NTSTATUS Wait(Timeout timeout);

private:
    const EventType type_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool signalled_;
};

class Semaphore {
public:
    Semaphore(int32_t initial, int32_t limit) : count_(initial), limit_(limit) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds `count`; false (nothing added) when that would pass the limit.
    bool Release(int32_t count = 1);
    NTSTATUS Wait(Timeout timeout);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int32_t count_;
    const int32_t limit_;
};

// A kernel mutex: owned by a thread, re-entrant, may be held across waits.
class KernelMutex {
public:
    NTSTATUS Wait(Timeout timeout);
    void Release() { mutex_.unlock(); }
    // For std::lock_guard and friends.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_timed_mutex mutex_;
};

// Fast mutex and spin lock: short, non-recursive critical sections.
class FastMutex {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

using SpinLock = FastMutex;

}  // namespace cv::kernel
