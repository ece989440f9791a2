/*
 * A background thread wakes once a period, runs the optional per-period callback, and calls `trim`
 * once each time the summed answer count stops moving after it had moved.
 */
#include "cvdrv/mountdev/idle_trim.h"

namespace cvdrv {

// Looks at 0, 5, 9, 9, 9 return false, false, false, true, false: the first unchanged count after
// a change reports idle once.
bool IdleRoads::Look(uint64_t answers) {
    const bool movedSince = answers != last_;
    last_ = answers;
    if (movedSince) {
        moved_ = true;
        return false;
    }
    const bool wentIdle = moved_;
    moved_ = false;
    return wentIdle;
}

void IdleTrim::Start(std::function<uint64_t()> answers, std::function<void()> trim, std::chrono::milliseconds period,
                     std::function<void()> eachPeriod) {
    Stop();
    // Stop first joins any earlier thread.
    stop_ = false;
    thread_ = std::thread(&IdleTrim::Run, this, std::move(answers), std::move(trim), period, std::move(eachPeriod));
}

void IdleTrim::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard held(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void IdleTrim::Run(const std::function<uint64_t()>& answers, const std::function<void()>& trim,
                   std::chrono::milliseconds period, const std::function<void()>& eachPeriod) {
    IdleRoads roads;
    // The first look only sets the baseline that the first period compares against.
    roads.Look(answers());
    for (;;) {
        {
            std::unique_lock held(lock_);
            // This returns only once `stop_` is set; a timeout goes on, and the callbacks run
            // outside the lock.
            if (wake_.wait_for(held, period, [this] { return stop_; })) return;
        }
        if (eachPeriod) eachPeriod();
        if (roads.Look(answers())) trim();
    }
}

}  // namespace cvdrv
