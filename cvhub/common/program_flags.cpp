/*
 * Holds program-wide flags as atomics that any thread can read or set without a lock. The resume
 * path is a string guarded by a mutex. The mount-state event is created once, on first use, and
 * the same object is shared by every caller.
 */
#include "cvhub/common/program_flags.h"

#include <atomic>
#include <mutex>

#include "platform/sync/named_objects.h"

namespace cv::hub {
namespace {

std::atomic<bool> useNewInterface{false};
std::atomic<bool> setupStart{false};
std::atomic<bool> partitionRecovery{false};
std::atomic<bool> safeRemoval{false};
std::atomic<bool> optionsOpen{false};
std::mutex resumeLock;
std::string resumePath;  // under resumeLock

}  // namespace

bool UseNewInterface() { return useNewInterface; }
void SetUseNewInterface(bool on) { useNewInterface = on; }
bool SetupStartFlag() { return setupStart; }
void SetSetupStartFlag(bool on) { setupStart = on; }
bool PartitionRecoveryFlag() { return partitionRecovery; }
void SetPartitionRecoveryFlag(bool on) { partitionRecovery = on; }
bool SafeRemovalFlag() { return safeRemoval; }
void SetSafeRemovalFlag(bool on) { safeRemoval = on; }
bool OptionsOpenFlag() { return optionsOpen; }
void SetOptionsOpenFlag(bool on) { optionsOpen = on; }

std::string RecryptResumePath() {
    // Returns a copy taken under the lock, so a caller never sees a string that is half written.
    std::lock_guard guard(resumeLock);
    return resumePath;
}
void SetRecryptResumePath(const std::string& path) {
    std::lock_guard guard(resumeLock);
    resumePath = path;
}

std::shared_ptr<sync::NamedEvent> MountStateChangedEvent() {
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe.
    static const std::shared_ptr<sync::NamedEvent> event = sync::CreateEvent("", true, false);
    return event;
}

void SignalMountStateChanged() {
    // When the event could not be created, the signal does nothing.
    if (const auto event = MountStateChangedEvent()) event->Set();
}

}  // namespace cv::hub
