#include "cvhub/idle/idle_period.h"

namespace cv::hub {
namespace {

// Whether tick a lies after tick b on the wrapping counter (within half of it).
bool IsAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

uint32_t TickDifference(uint32_t earlier, uint32_t later) {
    return later >= earlier ? later - earlier : later - earlier - 1;
}

IdlePeriod::Step IdlePeriod::Poll(uint32_t now, std::optional<uint32_t> idleMs, uint64_t mountMap) {
    if (idleMs) {
        const uint32_t candidate = now - *idleMs;
        if (!lastInput_ || static_cast<int32_t>(candidate - *lastInput_) > static_cast<int32_t>(kIdleJitterMs)) {
            lastInput_ = candidate;
        }
    }
    if ((mountMap & ~mountMap_) != 0) lastMount_ = now;  // a disk arrived
    mountMap_ = mountMap;

    const std::optional<uint32_t> start = PeriodStart();
    if (!start || start == handled_) return Step::kWait;
    if (TickDifference(*start, now) <= limitMs_) return Step::kWait;
    if (failed_ == start && nextRetry_ && IsAfter(*nextRetry_, now)) return Step::kWait;
    return Step::kDismount;
}

bool IdlePeriod::Dismounted(uint32_t now, int status) {
    const std::optional<uint32_t> start = PeriodStart();
    if (status == 0) {
        handled_ = start;
        nextRetry_.reset();
        return false;
    }
    nextRetry_ = now + kDismountRetryMs;
    if (failed_ == start) return false;
    failed_ = start;
    return true;
}

std::optional<uint32_t> IdlePeriod::PeriodStart() const {
    // Without a reading of the user's input no period can be told.
    if (!lastInput_ || !lastMount_) return lastInput_;
    return IsAfter(*lastMount_, *lastInput_) ? lastMount_ : lastInput_;
}

}  // namespace cv::hub
