#pragma once
// The installer extension's waits: every 10 ms, at most 1000 times (10 s).
// The pause is a seam, so tests count polls without waiting.
#include <functional>

namespace cv::setup {

inline constexpr int kPollLimit = 1000;

using Pause = std::function<void()>;

// Sleeps one poll interval (10 ms).
void PollInterval();

// Polls `done` up to kPollLimit times, pausing before each poll after the
// first; true once it answers true.
bool PollUntil(const std::function<bool()>& done, const Pause& pause);

}  // namespace cv::setup
