#pragma once
// Progress bar arithmetic of the progress dialogs.
#include <cstdint>

namespace cv::hub {

// The bar position for done units of the work from base to total on a bar
// of range steps: done x range / (total - base), never past the range. A
// total not above the base leaves nothing to divide by: the bar is empty,
// or full once anything is done.
uint32_t ProgressPosition(uint64_t done, uint64_t total, uint64_t base, uint32_t range);

// The countdown before the token-removal action: one tick every 100 ms up
// to the limit (the "RedBtnTime" setting in seconds x 10). Tick() counts one
// and reports whether time is up; while it is not, position() is the bar's
// share done of limit.
class CountdownTicks {
public:
    explicit CountdownTicks(uint32_t limit) : limit_(limit) {}

    // True once the ticks counted exceed the limit; otherwise counts one.
    bool Tick();
    // Ticks counted before the latest Tick().
    uint32_t done() const { return shown_; }
    uint32_t limit() const { return limit_; }

private:
    uint32_t ticks_ = 0;
    uint32_t shown_ = 0;
    uint32_t limit_;
};

}  // namespace cv::hub
