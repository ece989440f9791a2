/*
 * StopSignal is a flag under a mutex with a condition variable, so a worker paused in WaitFor
 * wakes as soon as Set is called. The system clock's Pause is exactly that wait, and its Tick is
 * CLOCK_MONOTONIC in milliseconds.
 */
#include "cvhub/idle/last_input_source.h"

#include <time.h>

#include <chrono>

namespace cv::hub {

void StopSignal::Set() {
    {
        std::lock_guard guard(lock_);
        set_ = true;
    }
    // Waiters check set_ again through the predicate, so notifying after the lock is released
    // loses no wake-up.
    changed_.notify_all();
}

void StopSignal::Clear() {
    std::lock_guard guard(lock_);
    set_ = false;
}

bool StopSignal::IsSet() {
    std::lock_guard guard(lock_);
    return set_;
}

bool StopSignal::WaitFor(uint32_t ms) {
    std::unique_lock guard(lock_);
    // The predicate's value is returned: true when stopped, false when the time ran out.
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return set_; });
}

namespace {

class SystemClock : public IdleClock {
public:
    uint32_t Tick() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000U + static_cast<uint64_t>(now.tv_nsec) / 1000000U;
        // Cutting to 32 bits wraps after 2^32 ms, about 49.7 days; IdlePeriod compares ticks
        // modulo 2^32.
        return static_cast<uint32_t>(ms);
    }
    void Pause(uint32_t ms, StopSignal& stop) override { stop.WaitFor(ms); }
};

}  // namespace

IdleClock& MonotonicClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace cv::hub
