/*
 * Runs a partition job on a StoppableWorker and records its progress under mutex_ for the dialog's
 * thread. Start stamps the start time, marks a worker running and clears the ended flag. Work runs
 * the job with a callback that stores each chunk's done count and calls notify; when the job
 * returns it folds the run time into ranMs_ and stores the result. Read takes a locked snapshot
 * and builds the texts from it.
 */
#include "cvhub/partitions/partition_run.h"

#include <chrono>

namespace cv::hub {
namespace {

uint64_t SteadyMs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

PartitionRun::PartitionRun(volume::PartitionCryptJob& job, std::function<void()> notify, Clock clock)
    : job_(job),
      notify_(std::move(notify)),
      clock_(clock ? std::move(clock) : Clock(SteadyMs)),
      done_(job.workDone()),
      firstDone_(job.workDone()) {}

PartitionRun::~PartitionRun() { Stop(); }

bool PartitionRun::Start() {
    if (worker_.running()) return false;
    {
        const std::lock_guard lock(mutex_);
        startMs_ = clock_();
        workerRunning_ = true;
        ended_ = false;
    }
    // If the worker cannot start, workerRunning_ is cleared so ElapsedLocked stops counting;
    // ended_ stays false.
    if (worker_.Start([this](const std::atomic<bool>& stop) { Work(stop); }, notify_)) return true;
    const std::lock_guard lock(mutex_);
    workerRunning_ = false;
    return false;
}

void PartitionRun::Stop() { worker_.Stop(); }

void PartitionRun::Work(const std::atomic<bool>& stop) {
    const volume::PartitionCryptError result = job_.Run(stop, [this](uint64_t done, uint64_t) {
        {
            const std::lock_guard lock(mutex_);
            done_ = done;
        }
        if (notify_) notify_();
    });
    const std::lock_guard lock(mutex_);
    // The count is read again from the job once Run returns, so it includes the last chunk even
    // when no callback reported it.
    done_ = job_.workDone();
    ranMs_ += clock_() - startMs_;
    workerRunning_ = false;
    ended_ = true;
    result_ = result;
}

uint64_t PartitionRun::ElapsedLocked() const { return ranMs_ + (workerRunning_ ? clock_() - startMs_ : 0); }

PartitionRun::State PartitionRun::Read() const {
    const std::lock_guard lock(mutex_);
    State state;
    state.done = done_;
    state.total = job_.workTotal();
    state.ended = ended_;
    state.result = result_;
    state.texts = ProgressTexts(done_, state.total, job_.sectorSize(), ElapsedLocked(),
                                done_ > firstDone_ ? done_ - firstDone_ : 0);
    return state;
}

}  // namespace cv::hub
