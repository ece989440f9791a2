#pragma once
// The idle period of the idle timeout, without threads or clocks: fed one
// reading a poll, it says when every disk is to be dismounted.
//
// The period runs from the later of the user's last input and the last
// mount (a disk mounted after an idle dismount must time out too, without
// new input). The last-input tick is latched: it moves only when the idle
// time reading falls below what the latched tick implies by more than a
// small slack, so a source whose readings jitter never reads as input. One
// period dismounts once; a failed dismount is retried each minute while the
// user stays idle, and its failure is reported once a period.
#include <cstdint>
#include <optional>

namespace cv::hub {

// Milliseconds from earlier to later on the 32-bit tick counter; when later
// is smaller (the counter wrapped) later - earlier - 1, modulo 2^32.
uint32_t TickDifference(uint32_t earlier, uint32_t later);

inline constexpr uint32_t kIdleJitterMs = 100;
inline constexpr uint32_t kDismountRetryMs = 60000;

class IdlePeriod {
public:
    explicit IdlePeriod(uint32_t minutes) : limitMs_(minutes * 60000U) {}

    enum class Step { kWait, kDismount };

    // One poll at `now`: the idle milliseconds the source reports (nothing
    // when it has no reading) and the driver's mount map (bit n: slot n
    // holds a disk). kDismount asks for the forced dismount of all disks.
    Step Poll(uint32_t now, std::optional<uint32_t> idleMs, uint64_t mountMap);

    // The dismount Poll asked for ended with status; true when its failure
    // is to be shown (once a period).
    bool Dismounted(uint32_t now, int status);

    // The latched tick of the last input, once the source gave a reading.
    std::optional<uint32_t> lastInput() const { return lastInput_; }

private:
    // The tick the period started at: the later of last input and last mount.
    std::optional<uint32_t> PeriodStart() const;

    uint32_t limitMs_;
    std::optional<uint32_t> lastInput_;
    std::optional<uint32_t> lastMount_;
    uint64_t mountMap_ = 0;
    std::optional<uint32_t> handled_;    // the period whose disks are off
    std::optional<uint32_t> failed_;     // the period whose failure was shown
    std::optional<uint32_t> nextRetry_;  // while a failed period lasts
};

}  // namespace cv::hub
