/*
 * Runs the token-removal watch. UpdateState, on the GUI thread, first ends any earlier watch
 * through Stop, then opens the device and its change event and starts RedBtnThread. That thread
 * records a lone token as connected and waits on the stop and change events, passing each change
 * to DeviceChange. DeviceChange lists the tokens and gives them to HandleTokens, which picks
 * Inserted (auto-mount) or Removed (screen lock, then Action's dismount). Stop sets the stop
 * event, cancels countdowns and pumps events until the thread reports it is done. Only after the
 * join does it drop the device and the events.
 */
#include "cvhub/redbutton/red_button.h"

#include <QCoreApplication>

#include <chrono>

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/startup/startup_steps.h"
#include "platform/sync/named_objects.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// A holder that never releases the mutex delays each step by at most this long instead of blocking
// it.
constexpr uint32_t kMutexWaitMs = 2000;

}  // namespace

CRedButton::CRedButton(RedButtonServices services) : services_(std::move(services)) {
    CV_LOG(Log(), "CRedButton()\n");
    // If the mutex cannot be created, mutex_ stays null and WaitAndReleaseMutex does nothing.
    mutex_ = sync::CreateMutex(kRedButtonMutex, false);
}

CRedButton::~CRedButton() {
    CV_LOG(Log(), "~CRedButton()\n");
    Stop();
}

void CRedButton::WaitAndReleaseMutex() {
    if (!mutex_) return;
    // Takes the mutex and releases it at once, so the caller only waits until no other holder is
    // inside. An abandoned mutex counts as acquired; a timeout is only logged.
    const uint32_t result = mutex_->Wait(kMutexWaitMs);
    if (result == sync::kWaitObject0 || result == sync::kWaitAbandoned0) {
        mutex_->Release();
    } else {
        CV_LOG(Log(), "CRedButton::WaitAndReleaseMutex failed\n");
    }
}

void CRedButton::UpdateState() {
    CV_LOG(Log(), "CRedButton::UpdateState()\n");
    WaitAndReleaseMutex();
    // Stop joins a running thread before stop_, device_ and change_ are replaced.
    Stop();
    connected_ = false;
    if (!services_.deviceConfigured()) {
        CV_LOG(Log(), "Failed to initialize Redbutton: User did not select any token type\n");
        return;
    }
    stop_ = sync::CreateEvent("", true, false);
    device_ = services_.openDevice();
    if (!stop_ || !device_) {
        CV_LOG(Log(), "Failed to initialize Redbutton: Failed to open default token\n");
        device_.reset();
        return;
    }
    change_ = device_->CreateChangeEvent();
    if (!change_) {
        CV_LOG(Log(), "Failed to initialize Redbutton: CvfobCreateEvent failed\n");
        device_.reset();
        services_.gui->PostError(ProgramText("STR_REDBTN_FAILEDTHREAD"));
        return;
    }
    // Undoes the CancelCountdowns of the Stop above; without it no countdown would be shown again.
    services_.gui->Resume();
    // Cleared before the thread starts, so Stop waits for it. The lambda sets the flag again as
    // its very last step.
    threadDone_ = false;
    try {
        thread_ = std::thread([this] {
            RedBtnThread();
            threadDone_ = true;
        });
    } catch (const std::system_error&) {
        threadDone_ = true;
        CV_LOG(Log(), "Failed to initialize Redbutton: Cannot create thread\n");
        device_.reset();
        change_.reset();
        services_.gui->PostError(ProgramText("STR_REDBTN_FAILEDTHREAD"));
        return;
    }
    CV_LOG(Log(), "CRedButton::UpdateState() finished\n");
}

void CRedButton::Stop() {
    CV_LOG(Log(), "CRedButton::Stop()\n");
    WaitAndReleaseMutex();
    // Setting the event ends RedBtnThread's wait, any Countdown waiting on it, and DeviceChange's
    // relisting loop.
    if (stop_) stop_->Set();
    if (thread_.joinable()) {
        services_.gui->CancelCountdowns();
        // The watch thread may wait for a PIN dialog or a box of the token
        // layer on this thread: the events keep flowing meanwhile.
        while (!threadDone_) {
            if (QCoreApplication::instance() != nullptr) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }
    // These are released only after the join, because the thread uses them until it ends.
    device_.reset();
    change_.reset();
    stop_.reset();
    CV_LOG(Log(), "CRedButton::Stop() finished\n");
}

std::optional<std::vector<std::string>> CRedButton::ListTokens() {
    CV_LOG(Log(), "IsTokenInserted()\n");
    std::optional<std::vector<std::string>> tokens = device_->Tokens();
    // "Inserted" means exactly one token; {"A","B"} logs as not inserted.
    CV_LOG(Log(),
           tokens && tokens->size() == 1 ? "IsTokenInserted(): inserted\n" : "IsTokenInserted(): not inserted\n");
    return tokens;
}

void CRedButton::RedBtnThread() {
    CV_LOG(Log(), "CRedButton::RedBtnThread()\n");
    // Pulses are noted before the listing, so a change made between the listing and the wait below
    // still wakes the loop.
    change_->NotePulses();
    const std::optional<std::vector<std::string>> tokens = ListTokens();
    if (tokens && tokens->size() == 1) {
        connectedName_ = tokens->front();
    } else {
        connectedName_.reset();
    }
    // {"A"} gives connected name "A"; {}, {"A","B"} or a failed listing give no name and
    // connected_ false.
    connected_ = connectedName_.has_value();
    WaitAndReleaseMutex();
    for (;;) {
        CV_LOG(Log(), "CRedButton::RedBtnThread(): start waiting\n");
        const uint32_t result = sync::WaitForMultiple({stop_.get(), change_.get()}, false, sync::kInfinite);
        CV_LOG(Log(), "CRedButton::RedBtnThread(): WaitForMultipleObjects() returned: %d\n", static_cast<int>(result));
        // Only index 1, the change event, leads to handling. Stop, a failure or any other result
        // ends the thread.
        if (result != sync::kWaitObject0 + 1) break;
        DeviceChange();
    }
}

void CRedButton::DeviceChange() {
    CV_LOG(Log(), "CRedButton::DeviceChange()\n");
    WaitAndReleaseMutex();
    // If a handling run is already active, this call returns at once; the active run's relisting
    // picks up the change.
    if (handling_.exchange(true)) return;
    // Changes during the handling (a countdown takes minutes) are seen by
    // listing again until the list stays as handled.
    change_->NotePulses();
    std::optional<std::vector<std::string>> tokens = ListTokens();
    for (;;) {
        HandleTokens(tokens);
        if (stop_->Wait(0) == sync::kWaitObject0) break;
        change_->NotePulses();
        std::optional<std::vector<std::string>> again = ListTokens();
        // Example: {"A"} is handled as a removal, and "A" is plugged back in during the countdown.
        // The relisting returns {"A"}, which differs, so it is handled as an insertion. The next
        // relisting is equal and the loop ends.
        if (again == tokens) break;
        tokens = std::move(again);
    }
    handling_ = false;
}

void CRedButton::HandleTokens(const std::optional<std::vector<std::string>>& tokens) {
    if (!tokens) {
        CV_LOG(Log(), "CRedButton: the tokens cannot be listed; the state stays\n");
        return;
    }
    // Settings are reread at each change, so edits take effect without rearming the watch.
    settings_ = services_.settings();
    if (connectedName_) {
        for (const std::string& name : *tokens) {
            if (name == *connectedName_) return;  // the key stays; another came or went
        }
        Removed();
        return;
    }
    // With no key connected, only a lone token counts as inserted. Going from {"A","B"} to {"A"}
    // therefore inserts "A".
    if (tokens->size() == 1) {
        Inserted(tokens->front());
    } else if (tokens->size() > 1) {
        CV_LOG(Log(), "CRedButton: %zu tokens present; none is watched\n", tokens->size());
    }
}

void CRedButton::Inserted(const std::string& token) {
    // LockScreen(false) returns right after its mutex pass, so an insertion never locks the
    // screen.
    if (settings_.lockScreen) LockScreen(false);
    connectedName_ = token;
    connected_ = true;
    // The key is recorded as connected even when auto-mount is skipped because the session is
    // locked, a mount is running or OptionsOpenFlag is set.
    if (IsWorkstationLocked() || mounting_ || OptionsOpenFlag()) return;
    if (settings_.automountEnabled) AutoMount(token);
}

void CRedButton::Removed() {
    connectedName_.reset();
    connected_ = false;
    // The flag is consumed by a single removal, and that removal neither locks nor dismounts.
    if (SafeRemovalFlag()) {
        SetSafeRemovalFlag(false);  // a planned removal: its dialog closes itself
        return;
    }
    if (settings_.lockScreen) LockScreen(true);
    if (settings_.redBtn) Action();
}

void CRedButton::AutoMount(const std::string& token) {
    // The exchange keeps two auto-mount runs from overlapping.
    if (mounting_.exchange(true)) return;
    for (const AutoMountEntry& entry : services_.autoMountList()) {
        if (services_.isImageMounted(entry.File)) continue;
        const std::string check = entry.CheckParamText();
        const size_t colon = check.find(':');
        if (colon == std::string::npos) {
            CV_LOG(Log(), "Automount: <%s> names no token object\n", entry.File.c_str());
            continue;
        }
        // The check text is "token:object". With token "A", "A:key1" mounts using object "key1",
        // while "AB:key1" does not match.
        if (check.compare(0, colon, token) != 0) continue;
        // The result is not checked; a failure is only logged by the service.
        services_.autoMountFromToken(entry, token, check.substr(colon + 1));
    }
    mounting_ = false;
}

bool CRedButton::IsWorkstationLocked() {
    CV_LOG(Log(), "IsWorkstationLocked()\n");
    return services_.session->IsLocked();
}

bool CRedButton::AnyDiskMounted() { return !services_.drives->GetMountedImages().empty(); }

void CRedButton::LockScreen(bool lock) {
    WaitAndReleaseMutex();
    CV_LOG(Log(), "CRedButton::LockScreen(): lock=%d\n", lock ? 1 : 0);
    if (!lock || IsWorkstationLocked()) return;
    // If Shift is held at removal, the lock is skipped unless noSafeDetachKey is set.
    if (services_.session->ShiftHeld() && !settings_.noSafeDetachKey) return;
    // With lockScreenIfMounted, the screen is locked only while some disk is mounted.
    if (settings_.lockScreenIfMounted && !AnyDiskMounted()) return;
    if (!settings_.lockScreenRequireKey) CV_LOG(UserLogger(), "Red button: Screen has been unlocked\n");
    if (services_.session->Lock()) CV_LOG(UserLogger(), "Red button: Screen has been locked\n");
}

void CRedButton::Action() {
    CV_LOG(Log(), "CRedButton::Action()\n");
    CV_LOG(UserLogger(), "Red button action detected\n");
    // Status 0 from the soft pass means every drive went, and no forced pass follows.
    const int soft = services_.drives->UnmountAll(true);
    if (soft == 0) {
        CV_LOG(Log(), "soft unmount succeeded\n");
        CV_LOG(UserLogger(), "Red button: all drives successfully dismounted\n");
    } else if (AnyDiskMounted()) {
        // Whatever the soft pass said, a disk still mounted is forced off.
        if (settings_.redBtnTime != 0 && !services_.gui->Countdown(settings_.redBtnTime, *stop_)) {
            // The user cancelled or stop was set, so the remaining disks stay mounted.
            CV_LOG(Log(), "Dialog cancelled\n");
        } else if (services_.drives->UnmountAll(false) == 0) {
            CV_LOG(Log(), "soft unmount succeeded\n");
            CV_LOG(UserLogger(), "Red button: all drives successfully dismounted\n");
        } else {
            services_.gui->PostError(ProgramText("STR_REDBTN_FAILED"));
        }
    }
    // Signalled in every outcome, including a cancelled countdown.
    SignalMountStateChanged();
}

}  // namespace cv::hub
