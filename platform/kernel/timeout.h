#pragma once
// How long a kernel wait may last: for ever, or a relative interval. Intervals
// are given as the kernel gives them, in 100 ns units, or in milliseconds.
#include <chrono>
#include <cstdint>
#include <optional>

namespace cv::kernel {

class Timeout {
public:
    static Timeout Infinite() { return Timeout(); }
    // A relative interval of `units` x 100 ns (negative values count as their magnitude).
    static Timeout Relative100ns(int64_t units) {
        return Timeout(std::chrono::nanoseconds((units < 0 ? -units : units) * 100));
    }
    static Timeout Milliseconds(uint32_t ms) { return Timeout(std::chrono::milliseconds(ms)); }

    bool infinite() const { return !interval_; }
    std::chrono::nanoseconds interval() const { return interval_.value_or(std::chrono::nanoseconds::max()); }

private:
    Timeout() = default;
    explicit Timeout(std::chrono::nanoseconds interval) : interval_(interval) {}
    std::optional<std::chrono::nanoseconds> interval_;
};

}  // namespace cv::kernel
