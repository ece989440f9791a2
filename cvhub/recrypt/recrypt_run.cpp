/*
 * Holds the count the worker reached, the start of the current run, the ended flag and the result
 * under one mutex; the worker writes them after each chunk and at its end, and Read copies them
 * for the dialog. Each Start records the count it begins at and the time, so the remaining time
 * reflects only this run's pace.
 */
#include "cvhub/recrypt/recrypt_run.h"

#include "volume/helpers/paths.h"
#include "volume/recrypt/recrypt_progress.h"

namespace cv::hub {

RecryptRun::RecryptRun(volume::ImageRecryption& job, std::function<void()> notify)
    : job_(job), notify_(std::move(notify)), count_(job.count()) {}

RecryptRun::~RecryptRun() { Stop(); }

bool RecryptRun::Start() {
    // A second Start while a worker runs returns false without resetting the start count or time.
    if (worker_.running()) return false;
    {
        const std::lock_guard lock(mutex_);
        startCount_ = count_;
        start_ = std::chrono::steady_clock::now();
        ended_ = false;
    }
    return worker_.Start([this](const std::atomic<bool>& stop) { Work(stop); }, notify_);
}

void RecryptRun::Stop() { worker_.Stop(); }

void RecryptRun::Work(const std::atomic<bool>& stop) {
    const volume::RecryptError result = job_.Run(stop, [this](uint64_t count) {
        {
            const std::lock_guard lock(mutex_);
            count_ = count;
        }
        if (notify_) notify_();
    });
    const std::lock_guard lock(mutex_);
    // The final count comes from the job after Run returns, not from the last progress callback.
    count_ = job_.count();
    ended_ = true;
    result_ = result;
}

RecryptRun::State RecryptRun::Read() const {
    const std::lock_guard lock(mutex_);
    State state;
    state.count = count_;
    state.total = job_.total();
    state.ended = ended_;
    state.result = result_;
    const auto elapsed = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    state.elapsed = volume::FormatElapsedTime(elapsed);
    // No pace is known before this run's first chunk: the time left stays empty.
    if (count_ > startCount_) {
        // Left is clamped to zero so a count past the total cannot wrap the unsigned subtraction.
        const uint64_t left = state.total > count_ ? state.total - count_ : 0;
        state.remaining = volume::FormatElapsedTime(volume::RecryptRemainingMs(elapsed, count_ - startCount_, left));
    }
    return state;
}

}  // namespace cv::hub
