#pragma once
// What the random data dialog gathers: one 32-bit position word per mouse
// movement until the wanted number of points is held, the bar's position
// on the way, and when OK may be pressed (at the first movement after the
// last point, so the user sees the full bar first).
#include <cstdint>
#include <vector>

namespace cv::hub {

class RandomPoints {
public:
    RandomPoints() = default;
    ~RandomPoints() { Wipe(); }
    RandomPoints(const RandomPoints&) = delete;
    RandomPoints& operator=(const RandomPoints&) = delete;

    // Points for `bytes` bytes: (bytes + 3) / 4; returns the bytes they hold.
    uint32_t SetWanted(uint32_t bytes);
    uint32_t wanted() const { return wanted_; }

    // A new run over a bar from low to high: no points, bar at 0, OK off.
    void Begin(int low, int high);

    // What a movement changes.
    struct Step {
        bool barMoved = false;
        int bar = 0;
        bool enableOk = false;  // OK is to be enabled now
    };
    Step OnMove(uint32_t positionWord);

    bool complete() const { return points_.size() >= wanted_; }
    bool okEnabled() const { return okEnabled_; }
    const std::vector<uint32_t>& points() const { return points_; }
    // Overwrites and drops the points.
    void Wipe();

private:
    uint32_t wanted_ = 0;
    int low_ = 0;
    int high_ = 100;
    bool okEnabled_ = false;
    std::vector<uint32_t> points_;
};

}  // namespace cv::hub
