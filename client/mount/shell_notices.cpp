// Drive arrival and removal notices. There is no desktop protocol for them
// here: each notice is a line of the log, sent under the machine's
// shell-update mutex as the broadcasts were, so that a program about to end
// can wait until every program's notices are out.
#include <memory>
#include <mutex>

#include "platform/sync/named_objects.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

constexpr const char* kShellUpdatesMutex = "Global\\CVHUB_PENDING_SHELL_UPDATES_MUTEX";
// Only a log line waits on the mutex: a few seconds at most.
constexpr uint32_t kShellUpdatesWaitMs = 3000;

std::shared_ptr<sync::NamedMutex>& ShellUpdatesMutex() {
    static std::shared_ptr<sync::NamedMutex> mutex;
    return mutex;
}

std::shared_ptr<sync::NamedMutex> TheMutex() {
    static std::once_flag created;
    std::call_once(created, [] { ShellUpdatesMutex() = sync::CreateMutex(kShellUpdatesMutex, false); });
    return ShellUpdatesMutex();
}

// Holds the mutex for a notice; an owner that ended without releasing it
// left it to us (abandoned counts as acquired).
class ShellUpdateTurn {
public:
    ShellUpdateTurn() : mutex_(TheMutex()) {
        if (!mutex_) return;
        const uint32_t result = mutex_->Wait(kShellUpdatesWaitMs);
        owned_ = result == sync::kWaitObject0 || result == sync::kWaitAbandoned0;
    }
    ~ShellUpdateTurn() {
        if (owned_) mutex_->Release();
    }
    ShellUpdateTurn(const ShellUpdateTurn&) = delete;
    ShellUpdateTurn& operator=(const ShellUpdateTurn&) = delete;
    bool owned() const { return owned_; }

private:
    std::shared_ptr<sync::NamedMutex> mutex_;
    bool owned_ = false;
};

void Notify(const char* root, const char* what) {
    const char* text = root != nullptr ? root : "";
    MountPoint point;
    point.Parse(text);
    if (point.GetDriveIndex() < 0) {
        // Folders get only the change notice, which takes no turn.
        CV_LOG(ProgramLogger(), "Shell notice: folder %s %s\n", text, what);
        return;
    }
    const ShellUpdateTurn turn;
    CV_LOG(ProgramLogger(), "Shell notice: drive %s %s%s\n", text, what,
           turn.owned() ? "" : " (other programs' notices still pending)");
}

}  // namespace

void CreateShellUpdatesMutex() { TheMutex(); }

void NotifyShellDriveAdd(const char* root) { Notify(root, "arrived"); }

void NotifyShellDriveRemove(const char* root) { Notify(root, "removed"); }

void WaitShellUpdates() {
    const ShellUpdateTurn turn;
    CV_LOG(ProgramLogger(), "Shell notices %s\n", turn.owned() ? "sent" : "still pending after the wait");
}

}  // namespace cv::volume
