/*
 * Runs a caller-given round on its own thread, once at start and then after each period. It ends
 * when Stop sets the flag under the mutex and wakes the wait, or when a round returns false.
 */
#include "cvfob/periodic_task.h"

#include <system_error>

#include "cvfob/token_logger.h"

namespace cvfob {

bool PeriodicTask::Start(std::chrono::milliseconds period, std::function<bool()> round) {
    try {
        thread_ = std::thread([this, period, round = std::move(round)] { Run(period, round); });
    } catch (const std::system_error&) {
        CVFOB_LOG("Failed to create thread\n");
        return false;
    }
    return true;
}

void PeriodicTask::Stop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PeriodicTask::Run(std::chrono::milliseconds period, const std::function<bool()>& round) {
    std::unique_lock guard(lock_);
    while (!stop_) {
        // The round runs without the lock, so Stop can set the flag meanwhile.
        guard.unlock();
        if (!round()) {
            return;
        }
        guard.lock();
        // The predicate ends the wait at once if Stop ran during the round.
        wake_.wait_for(guard, period, [this] { return stop_; });
    }
}

}  // namespace cvfob
