#pragma once
// The worker of the partition progress dialog, without widgets: one thread
// at a time moves chunks of a prepared PartitionCryptJob; Stop sets the stop
// flag and waits, so every chunk is either settled and counted or untouched.
// The elapsed time counts only while a worker runs, so a pause is left out.
// What the worker reached is read under a lock, and `notify` (called from
// the worker after each chunk and at its end) tells the dialog to read it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "cvhub/dialogs/stoppable_worker.h"
#include "cvhub/partitions/partition_operation_rules.h"
#include "volume/partition/partition_crypt.h"

namespace cv::hub {

class PartitionRun {
public:
    struct State {
        uint64_t done = 0;   // sectors done in this run's direction
        uint64_t total = 0;  // sectors this run works through
        bool ended = false;  // the last worker ended (done, stopped or failed)
        volume::PartitionCryptError result = volume::PartitionCryptError::kNone;
        PartitionProgressTexts texts;
    };
    // Milliseconds of a steady clock.
    using Clock = std::function<uint64_t()>;

    PartitionRun(volume::PartitionCryptJob& job, std::function<void()> notify, Clock clock = {});
    ~PartitionRun();
    PartitionRun(const PartitionRun&) = delete;
    PartitionRun& operator=(const PartitionRun&) = delete;

    // Starts a worker unless one runs; false when one runs or none can start.
    bool Start();
    // Sets the stop flag and waits for the worker without a time limit.
    void Stop();
    bool running() const { return worker_.running(); }
    State Read() const;

private:
    void Work(const std::atomic<bool>& stop);
    uint64_t ElapsedLocked() const;

    volume::PartitionCryptJob& job_;
    std::function<void()> notify_;
    Clock clock_;
    mutable std::mutex mutex_;
    uint64_t done_ = 0;
    uint64_t firstDone_ = 0;
    uint64_t ranMs_ = 0;  // running time of the workers that ended
    uint64_t startMs_ = 0;
    bool workerRunning_ = false;
    bool ended_ = false;
    volume::PartitionCryptError result_ = volume::PartitionCryptError::kNone;
    StoppableWorker worker_;  // last: it stops before the state it uses goes
};

}  // namespace cv::hub
