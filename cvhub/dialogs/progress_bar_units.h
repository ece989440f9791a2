#pragma once
// A progress bar position for a count of a total: a QProgressBar takes int,
// so counts of totals past INT_MAX are scaled down alike.
#include <cstdint>

namespace cv::hub {

inline int ProgressBarUnits(uint64_t count, uint64_t total) {
    constexpr uint64_t kMaxUnits = 0x7FFFFFFF;
    const uint64_t scale = total > kMaxUnits ? (total + kMaxUnits - 1) / kMaxUnits : 1;
    return int((count < total ? count : total) / scale);
}

}  // namespace cv::hub
