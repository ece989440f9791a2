#pragma once
// Where the idle timeout learns how long the user has not touched keyboard
// or mouse, and the clock it measures with.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace cv::hub {

class LastInputSource {
public:
    virtual ~LastInputSource() = default;
    // Milliseconds since the user's last input; nothing when it cannot be
    // told now. Called from the idle timeout's worker thread.
    virtual std::optional<uint32_t> IdleMilliseconds() = 0;
};

// A stop request that a pause ends at once.
class StopSignal {
public:
    void Set();
    void Clear();
    bool IsSet();
    // Waits up to ms milliseconds; true when stopped.
    bool WaitFor(uint32_t ms);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

class IdleClock {
public:
    virtual ~IdleClock() = default;
    // Milliseconds of CLOCK_MONOTONIC cut to 32 bits.
    virtual uint32_t Tick() = 0;
    // Pauses the worker for ms, or less when stop is set.
    virtual void Pause(uint32_t ms, StopSignal& stop) = 0;
};

// The system's monotonic clock.
IdleClock& MonotonicClock();

}  // namespace cv::hub
