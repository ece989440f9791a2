#pragma once
// The progress callback of image creation and formatting: phase 0 while the
// data area is allocated or made sparse, 1 during the random fill, 2 while
// formatting (total 100, done the percentage). A false answer cancels the
// work where it can still be cancelled.
#include <cstdint>
#include <functional>

namespace cv::volume {

inline constexpr int kPhaseAllocate = 0;
inline constexpr int kPhaseRandomFill = 1;
inline constexpr int kPhaseFormat = 2;

using ImageProgress = std::function<bool(int phase, uint32_t total, uint32_t done)>;

}  // namespace cv::volume
