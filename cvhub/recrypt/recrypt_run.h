#pragma once
// The worker of the re-encryption progress dialog, without widgets: one
// thread at a time re-encrypts the image's sectors; Stop sets the stop flag
// and waits, so every chunk is either written and counted or untouched.
// What the worker reached is read under a lock, and `notify` (called from
// the worker after each chunk and at its end) tells the dialog to read it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "cvhub/dialogs/stoppable_worker.h"
#include "volume/recrypt/image_recryption.h"

namespace cv::hub {

class RecryptRun {
public:
    struct State {
        uint64_t count = 0;
        uint64_t total = 0;
        bool ended = false;  // the last worker ended (done, stopped or failed)
        volume::RecryptError result = volume::RecryptError::kNone;
        std::string elapsed;    // "hh:mm:ss" since the worker started
        std::string remaining;  // the time left at this run's pace
    };

    RecryptRun(volume::ImageRecryption& job, std::function<void()> notify);
    ~RecryptRun();
    RecryptRun(const RecryptRun&) = delete;
    RecryptRun& operator=(const RecryptRun&) = delete;

    // Starts a worker unless one runs; false when one runs or none can start.
    bool Start();
    // Sets the stop flag and waits for the worker without a time limit.
    void Stop();
    bool running() const { return worker_.running(); }
    State Read() const;

private:
    void Work(const std::atomic<bool>& stop);

    volume::ImageRecryption& job_;
    std::function<void()> notify_;
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    uint64_t startCount_ = 0;
    std::chrono::steady_clock::time_point start_;
    bool ended_ = false;
    volume::RecryptError result_ = volume::RecryptError::kNone;
    StoppableWorker worker_;  // last: it stops before the state it uses goes
};

}  // namespace cv::hub
