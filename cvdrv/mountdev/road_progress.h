#pragma once
// How far a disk's road has come: every request of the disk that succeeds
// moves it on (failures do not: a road that only fails carries nothing). A
// wait on a disk (a flush before a dismount) lasts as long as the road moves,
// and gives up once it has stood still for a while: a service that holds the
// disk's requests without answering must not hold the driver host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/kernel/ntstatus.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

struct RoadProgress {
    std::atomic<uint64_t> answers{0};
    // Requests answered "the file system beneath the image is full".
    std::atomic<uint64_t> full{0};
    void Answered() { answers.fetch_add(1, std::memory_order_relaxed); }
    void Full() { full.fetch_add(1, std::memory_order_relaxed); }
};

inline constexpr std::chrono::milliseconds kRoadStallLimit{10000};
// A forced dismount gives up sooner.
inline constexpr std::chrono::milliseconds kForcedRoadStallLimit{2000};

// Runs `work` on a thread of its own and waits for it while `progress` moves
// (with none, for `stallLimit`). STATUS_IO_TIMEOUT when the road stood still
// for `stallLimit`: the work is then left to end on its own, once the disk's
// requests are failed.
NTSTATUS RunWhileRoadMoves(std::function<NTSTATUS()> work, std::shared_ptr<const RoadProgress> progress,
                           std::chrono::milliseconds stallLimit = kRoadStallLimit);

}  // namespace cvdrv
