/*
 * Pure arithmetic for progress bars and countdowns, with no shared state.
 */
#include "cvhub/common/progress_math.h"

namespace cv::hub {

uint32_t ProgressPosition(uint64_t done, uint64_t total, uint64_t base, uint32_t range) {
    if (total <= base) return done != 0 ? range : 0;
    // The product is done in 128 bits because UINT64_MAX/2 × 300 would overflow 64 bits. For
    // example, done 60, total 120, base 20, range 100 gives 60×100/100 = 60.
    const unsigned __int128 position = static_cast<unsigned __int128>(done) * range / (total - base);
    return position > range ? range : static_cast<uint32_t>(position);
}

bool CountdownTicks::Tick() {
    // A limit of 30 gives 31 false ticks (0 to 30) and then true on every call after that.
    if (ticks_ > limit_) return true;
    shown_ = ticks_++;
    return false;
}

}  // namespace cv::hub
