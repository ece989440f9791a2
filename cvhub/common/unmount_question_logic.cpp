/*
 * Picks the template of the question about a disk in use, fills the mount point into its text, and
 * runs a background thread that retries a soft dismount while the question is open. The worker
 * object and its thread share one State under a mutex. The thread sleeps one period on the
 * condition variable, dismounts with the mutex released, and ends once the result is not
 * kDriveInUse or stop is set. Stop sets stop, clears onFreed and waits up to a bound for ended. A
 * thread still running then goes to a never-destroyed list, which JoinLeftBehind joins later.
 */
#include "cvhub/common/unmount_question_logic.h"

#include "client/drives/virtual_drive.h"
#include "volume/helpers/program_context.h"

#include <vector>

namespace cv::hub {

struct UnmountRetryWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool ended = false;
    std::function<void()> onFreed;
};

namespace {

// Workers whose dismount outlived the bounded stop: joined before the
// program tears down what their dismount uses.
struct LeftBehind {
    std::mutex mutex;
    std::vector<std::thread> threads;
};

// Never destroyed: a program that ends without joining them must not abort
// on a joinable thread in a static destructor.
LeftBehind& LeftBehindWorkers() {
    static auto* left = new LeftBehind;
    return *left;
}

void RunRetries(const std::shared_ptr<UnmountRetryWorker::State>& state, const std::string& mountPoint,
                const SoftUnmount& unmount, std::chrono::milliseconds period) {
    std::unique_lock lock(state->mutex);
    // The predicate makes wait_for return true only when stop is set, which ends the loop; a
    // timeout returns false and runs one dismount, so the first try comes a full period after
    // start.
    while (!state->changed.wait_for(lock, period, [&] { return state->stop; })) {
        // Released during the dismount so that Stop can set stop and start its bounded wait while
        // a slow dismount runs.
        lock.unlock();
        const int result = unmount(mountPoint);
        lock.lock();
        if (result != volume::kDriveInUse) {
            // Stop may have run during the dismount: it set stop and cleared onFreed, so no call
            // happens then; onFreed runs with the mutex held.
            if (state->onFreed && !state->stop) state->onFreed();
            break;
        }
    }
    // Set under the mutex and announced, which is what ends Stop's wait early.
    state->ended = true;
    state->changed.notify_all();
}

}  // namespace

int UnmountQuestionTemplate(int mode) {
    switch (mode) {
        case 0: return kUnmountOneTemplate;
        case 1: return kUnmountAllTemplate;
        // Any mode other than 0 or 1, for example 2 or -1, gives the exit form.
        default: return kUnmountExitTemplate;
    }
}

std::string UnmountQuestionText(std::string_view text, std::string_view mountPoint) {
    std::string result;
    // Each '#' is replaced, for example "Close # on #" with "/mnt/a" gives "Close /mnt/a on
    // /mnt/a"; text without '#' is copied unchanged.
    for (char c : text) {
        if (c == '#') {
            result += mountPoint;
        } else {
            result += c;
        }
    }
    return result;
}

UnmountRetryWorker::UnmountRetryWorker(std::string mountPoint, SoftUnmount unmount, std::function<void()> onFreed,
                                       std::chrono::milliseconds period)
    : state_(std::make_shared<State>()) {
    state_->onFreed = std::move(onFreed);
    // The lambda holds its own copy of the shared pointer, so State outlives this object when the
    // thread is left behind.
    thread_ = std::thread([state = state_, point = std::move(mountPoint), unmount = std::move(unmount), period] {
        RunRetries(state, point, unmount, period);
    });
}

UnmountRetryWorker::~UnmountRetryWorker() { Stop(); }

bool UnmountRetryWorker::Stop(std::chrono::milliseconds bound) {
    // A thread already joined or moved to the left-behind list is not joinable, so a second Stop
    // and the destructor after Stop return true at once.
    if (!thread_.joinable()) return true;
    bool ended = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->stop = true;
        // Cleared under the same mutex the thread holds while calling it, so no call can start
        // after this point.
        state_->onFreed = nullptr;
        state_->changed.notify_all();
        ended = state_->changed.wait_for(lock, bound, [&] { return state_->ended; });
    }
    if (ended) {
        thread_.join();
        return true;
    }
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "The dismount retry of a closed question did not end in time, leaving it to finish\n");
    LeftBehind& left = LeftBehindWorkers();
    std::lock_guard lock(left.mutex);
    left.threads.push_back(std::move(thread_));
    return false;
}

void UnmountRetryWorker::JoinLeftBehind() {
    LeftBehind& left = LeftBehindWorkers();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(left.mutex);
        // Taken under the lock and joined outside it, so a Stop adding a thread meanwhile does not
        // wait on these joins; threads added after the swap wait for a later call.
        threads.swap(left.threads);
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace cv::hub
