#pragma once
// What the question about a disk in use shows and does, without widgets:
// its template, its text, its answers, and the worker that keeps trying a
// soft dismount while the question is open, so the question closes with
// "retry" as soon as the files on the disk have been closed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace cv::hub {

// Templates by mode: 0 one disk, 1 all disks, any other value the form
// asked when the program quits.
inline constexpr int kUnmountOneTemplate = 116;
inline constexpr int kUnmountAllTemplate = 117;
inline constexpr int kUnmountExitTemplate = 118;
int UnmountQuestionTemplate(int mode);

// Controls of the question; its buttons are the facade's answers
// (volume::kUnmountRetry to volume::kUnmountCancel), the id of each button
// its answer.
inline constexpr int kUnmountIconControl = 1160;
inline constexpr int kUnmountTextControl = 1161;

// The text "STR_UNMOUNT_OPEN_FILES" with every "#" replaced by the mount point.
std::string UnmountQuestionText(std::string_view text, std::string_view mountPoint);

// The soft dismount of the mount point the worker retries; its result is a
// facade status (volume::kDriveInUse: the disk is in use).
using SoftUnmount = std::function<int(const std::string& mountPoint)>;

// Every period (500 ms) until stopped, a soft dismount of the mount point;
// while it answers volume::kDriveInUse it tries again, any other answer calls
// onFreed once (from the worker's thread) and ends. It never waits for the
// thread that shows the question.
class UnmountRetryWorker {
public:
    static constexpr std::chrono::milliseconds kPeriod{500};
    static constexpr std::chrono::milliseconds kStopWait{5000};

    UnmountRetryWorker(std::string mountPoint, SoftUnmount unmount, std::function<void()> onFreed,
                       std::chrono::milliseconds period = kPeriod);
    // Stops it with the bounded wait.
    ~UnmountRetryWorker();
    UnmountRetryWorker(const UnmountRetryWorker&) = delete;
    UnmountRetryWorker& operator=(const UnmountRetryWorker&) = delete;

    // Asks the worker to end and waits for it up to the bound. From then on
    // onFreed is never called. A worker still inside its dismount when the
    // time is up is left to finish on its own (its state lives on without
    // this object); false then.
    bool Stop(std::chrono::milliseconds bound = kStopWait);

    // Waits for every worker left to finish on its own; the program calls it
    // on its way out, before what their dismounts use goes away. A stopped
    // worker ends after its current dismount, which the facade bounds.
    static void JoinLeftBehind();

    // What the worker's thread shares with this object (and keeps alive
    // when it is left to finish on its own).
    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace cv::hub
