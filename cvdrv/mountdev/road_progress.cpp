/*
 * Runs work on a detached thread and waits for it in stall-limit slices, giving up only when a
 * whole slice passes with the road's answer count unchanged.
 */
#include "cvdrv/mountdev/road_progress.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Shared with the work's thread, which may outlive the wait.
struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    NTSTATUS status = STATUS_SUCCESS;
};

uint64_t AnswersOf(const std::shared_ptr<const RoadProgress>& progress) {
    return progress ? progress->answers.load(std::memory_order_relaxed) : 0;
}

}  // namespace

NTSTATUS RunWhileRoadMoves(std::function<NTSTATUS()> work, std::shared_ptr<const RoadProgress> progress,
                           std::chrono::milliseconds stallLimit) {
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([outcome, work = std::move(work)] {
            const NTSTATUS status = work();
            std::lock_guard held(outcome->lock);
            outcome->status = status;
            outcome->done = true;
            outcome->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when no thread can be started; the work then never runs.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::unique_lock held(outcome->lock);
    for (uint64_t seen = AnswersOf(progress);;) {
        if (outcome->changed.wait_for(held, stallLimit, [&] { return outcome->done; })) return outcome->status;
        const uint64_t now = AnswersOf(progress);
        // With a 10 s limit and 5 answers at the start, a count of 8 after the first slice means
        // another wait, and a count still at 8 after the second means a timeout; with no progress
        // the count stays 0, so the first slice decides.
        if (now == seen) return STATUS_IO_TIMEOUT;
        seen = now;
    }
}

}  // namespace cvdrv
