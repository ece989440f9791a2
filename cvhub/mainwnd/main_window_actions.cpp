/*
 * Carries out what the main window's inputs ask for: start-up, hot keys, tray and panel commands,
 * session end, and messages from other processes. It acts on the drive layer and program
 * operations, and on the host for anything windowed, posting through host_.Post what must not run
 * inside the caller. Quitting always ends in host_.QuitTail, reached directly after an interactive
 * dismount or posted after a control request. Dismount and open commands carry the mount point the
 * menu showed and are checked against the slot's present holder first.
 */
#include "cvhub/mainwnd/main_window_actions.h"

#include <unistd.h>

#include <algorithm>

#include "cvhub/common/program_flags.h"
#include "cvhub/drives/disk_folder.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/hot_key_names.h"
#include "cvhub/mainwnd/hot_key_registrar.h"
#include "cvhub/startup/program_operations.h"
#include "cvhub/startup/startup_steps.h"
#include "platform/base/last_error.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

const char* Text(const char* key) { return volume::ProgramTextMap().Get(key); }

constexpr int kLetterCount = 26;
constexpr uint32_t kExitRequest = 1;
constexpr uint32_t kCloseRequest = 2;

// Ties a hot key id to the settings getter for its packed value and the text key of the message
// shown when registration fails.
struct HotKeySetting {
    int id;
    uint32_t (*read)();
    const char* failureKey;
};

// Registered in this order at start-up; each failure shows its own message, and the remaining keys
// are still tried.
constexpr HotKeySetting kHotKeys[] = {
    {kHotKeyDismountAll, volume::GetHotKey, "STR_CANT_SET_HOTKEY"},
    {kHotKeyShowWindow, volume::GetHotKeyMainWnd, "STR_CANT_SET_HOTKEY_MAINWND"},
    {kHotKeyAutomount, volume::GetHotKeyMount, "STR_CANT_SET_HOTKEY_MOUNT"},
};

}  // namespace

MainWindowActions::MainWindowActions(VirtualDriveOperations& drives, ProgramOperations& operations,
                                     HotKeyRegistrar& hotKeys, MainWindowHost& host)
    : drives_(drives), operations_(operations), hotKeys_(hotKeys), host_(host) {}

void MainWindowActions::StartActions(const std::string& commandLine) {
    CV_LOG(Log(), "StartActions\n");
    // When the setup flag is not set, a command line is handed on; with none, the first-time
    // wizard runs if the settings ask for it.
    if (!SetupStartFlag()) {
        if (!commandLine.empty()) {
            operations_.ProcessCommandLine(commandLine);
        } else if (volume::GetRunFirstTimeWizard()) {
            PostFirstTimeWizard();
        }
    }
    CV_LOG(Log(), "Setting hotkeys...\n");
    for (const HotKeySetting& setting : kHotKeys) {
        const uint32_t packed = setting.read();
        // A packed value whose low 16 bits are 0 has modifiers at most and names no key.
        if ((packed & 0xFFFF) == 0) continue;  // no key: nothing to register, nothing to say
        // A value with a key outside the set or stray bits is logged and skipped without a message
        // box.
        if (!IsUsablePackedHotKey(packed)) {
            CV_LOG(Log(), "Hot key 0x%08X names no key of the options or has unknown bits: not registered\n", packed);
            continue;
        }
        const uint32_t error = hotKeys_.Register(setting.id, packed);
        if (error == kHotKeyOk) continue;
        CV_LOG(Log(), "Cannot set hotkey\n");
        // The registrar's result is stored as the last error, so the message box reports the
        // reason, such as the combination being held by another program.
        SetLastError(error);
        volume::ShowLastErrorMessage(Text(setting.failureKey));
    }
    CV_LOG(Log(), "Hotkeys setting complete\n");
    operations_.StartIdleTimeout();
    operations_.ArmTokenWatcher();
    // Automount goes through the hot key handler, posted so it runs after these start actions
    // return.
    if (volume::GetAutomount()) host_.Post([this] { OnHotKey(kHotKeyAutomount); });
    // The watcher runs in every case; the setting only decides whether it dismounts a disk whose
    // image is gone.
    host_.StartImageWatcher(volume::GetDismountUnavailableImages());
    host_.StartExecutableWatcher();
}

// Posted, like the panel's command: the start actions and the reply to a
// setup request do not wait until the wizard closes.
void MainWindowActions::PostFirstTimeWizard() {
    host_.Post([this] { operations_.RunFirstTimeWizard(); });
}

void MainWindowActions::OnHotKey(int id) {
    switch (id) {
        case kHotKeyDismountAll:
            CV_LOG(Log(), "Got a <dismount all> hotkey\n");
            CV_LOG(UserLogger(), "<dismount all> hotkey pressed\n");
            // Forced dismounting skips the question about disks in use.
            if (volume::GetForceDismount()) {
                drives_.UnmountAll(false);
            } else {
                drives_.UnmountWithQuestion(volume::kAllSlots, true);
            }
            SignalMountStateChanged();
            break;
        case kHotKeyAutomount:
            CV_LOG(Log(), "Got an <automount> hotkey\n");
            CV_LOG(UserLogger(), "Automount action performed\n");
            operations_.MountPermanent();
            SignalMountStateChanged();
            break;
        case kHotKeyShowWindow:
            CV_LOG(Log(), "Got a <show MainWindow> hotkey\n");
            CV_LOG(UserLogger(), "<show MainWindow> hotkey pressed\n");
            // Showing is posted so a hot key callback does not open the panel from inside itself.
            host_.Post([this] { OnCommand(kCommandShow); });
            break;
        default: break;
    }
}

void MainWindowActions::OnCommand(int id, const std::string& mountPoint) {
    if (id == kCommandDismountAll) {
        CV_LOG(Log(), "Dismounting all drives due to WM_COMMAND\n");
        drives_.UnmountWithQuestion(volume::kAllSlots, true);
        SignalMountStateChanged();
        CV_LOG(Log(), "Dismount complete\n");
        return;
    }
    // Slot commands are id ranges: kCommandDismountSlot + 3 dismounts slot 3, and ids at or beyond
    // kCommandDismountSlot + kDriverSlots fall through.
    if (id >= kCommandDismountSlot && id < kCommandDismountSlot + volume::kDriverSlots) {
        DismountSlot(id - kCommandDismountSlot, mountPoint);
        return;
    }
    if (id >= kCommandOpenSlot && id < kCommandOpenSlot + volume::kDriverSlots) {
        OpenSlot(id - kCommandOpenSlot, mountPoint);
        return;
    }
    switch (id) {
        case kCommandShow:
            CV_LOG(Log(), "OnShow\n");
            host_.ShowControlPanel();
            break;
        case kCommandMount: operations_.ShowMountDialog(); break;
        case kCommandQuit: Quit(); break;
        case kCommandSafeDetach: SafeKeyRemoval(); break;
        default: break;
    }
}

// The item carries the mount point it showed: a slot that changed since
// (dismounted and used again) is left alone.
bool MainWindowActions::SlotHolds(int slot, const std::string& mountPoint, const char* otherwise) {
    // The slot comes from the command ranges, so it lies within the array of kDriverSlots names.
    const std::string current = drives_.GetMountPointNames()[slot];
    if (current == mountPoint) return true;
    CV_LOG(Log(), "Slot %d holds '%s' now, not '%s': nothing %s\n", slot, current.c_str(), mountPoint.c_str(),
           otherwise);
    return false;
}

void MainWindowActions::DismountSlot(int slot, const std::string& mountPoint) {
    CV_LOG(Log(), "Dismounting drive %d '%s' due to WM_COMMAND\n", slot, mountPoint.c_str());
    if (!SlotHolds(slot, mountPoint, "dismounted")) return;
    drives_.UnmountWithQuestion(slot, true);
    SignalMountStateChanged();
    CV_LOG(Log(), "Dismount complete\n");
}

void MainWindowActions::OpenSlot(int slot, const std::string& mountPoint) {
    CV_LOG(Log(), "Opening the folder of drive %d '%s'\n", slot, mountPoint.c_str());
    if (SlotHolds(slot, mountPoint, "opened")) host_.OpenFolder(DiskFolder(mountPoint));
}

bool MainWindowActions::AdminPriveleges() {
    // The privilege query runs on the first call only; later calls reuse the cached answer.
    if (!adminPriveleges_) adminPriveleges_ = volume::GetAdminPriveleges();
    return *adminPriveleges_;
}

bool MainWindowActions::Quit() {
    CV_LOG(Log(), "Quitting...\n");
    // Only with admin privileges and a mounted drive is the user asked; answering No cancels the
    // quit.
    if (AdminPriveleges() && drives_.GetMountedDrivesMask() != 0) {
        volume::BoxRequest question;
        question.text = Text("STR_THERE_ARE_MOUNTED_DRIVES");
        question.icon = volume::BoxIcon::kQuestion;
        question.buttons = volume::BoxButtons::kYesNo;
        if (volume::ShowBox(question) != volume::kIdYes) return false;
    }
    // A dismount that does not complete keeps the program running.
    if (!drives_.UnmountWithQuestion(volume::kAllSlots, false)) {
        CV_LOG(Log(), "Failed to perform exit operations, canceling interface close\n");
        return false;
    }
    host_.HideControlPanel();
    host_.QuitTail();
    return true;
}

bool MainWindowActions::OnQueryEndSession() {
    CV_LOG(Log(), "Logoff request detected, dismounting drives...\n");
    CV_LOG(UserLogger(), "Logoff request detected, dismounting drives\n");
    // The answer decides whether the session may end; true only when everything was dismounted.
    return drives_.UnmountWithQuestion(volume::kAllSlots, false);
}

void MainWindowActions::OnEndSession(bool ending) {
    // False is for a logout that was called off; nothing is dismounted then.
    if (!ending) {
        CV_LOG(Log(), "Logoff cancelled, nothing dismounted\n");
        return;
    }
    CV_LOG(Log(), "Logoff in progress, dismounting drives...\n");
    CV_LOG(UserLogger(), "Logoff in progress, dismounting drives...\n");
    // The result is not checked: the session ends, so the program quits even if disks remain
    // mounted.
    drives_.UnmountAll(true);
    host_.QuitTail();
}

HubMessageRecord MainWindowActions::OnMessage(const HubMessageRecord& request) {
    switch (request.message) {
        case WM_SETUP_REQUEST:
            CV_LOG(Log(), "Got a <setup> message\n");
            // The old interface's sheet does nothing with the request of a second start.
            if (SetupStartFlag() && UseNewInterface()) PostFirstTimeWizard();
            return {request.message, 0, 0};
        case WM_QUERY_DRIVE_MOUNTED: {
            // Only the letters A: to Z: exist; anything else is no disk.
            const bool mounted =
                request.wParam < kLetterCount && ((drives_.GetMountedDrivesMask() >> request.wParam) & 1) != 0;
            return {request.message, request.wParam, mounted ? 1u : 0u};
        }
        case kControlRequestMessage: return OnControlRequest(request);
        case WM_COMMAND:
            // A second start: the user wants the program they started again.
            if (request.wParam != kCommandShow) break;
            CV_LOG(Log(), "Got a <show> message\n");
            host_.Post([this] { OnCommand(kCommandShow); });
            return {request.message, request.wParam, 1};
        default: break;
    }
    CV_LOG(Log(), "Unknown message 0x%X ignored\n", request.message);
    return {request.message, request.wParam, 0};
}

// The answer travels back with this process's id; 1 means "still running".
HubMessageRecord MainWindowActions::OnControlRequest(const HubMessageRecord& request) {
    // lParam starts at 0, which tells the sender the program goes away; an lParam other than exit
    // or close gets that reply and nothing is done.
    HubMessageRecord reply{kControlRequestMessage, static_cast<uint32_t>(::getpid()), 0};
    if (request.lParam == kExitRequest) {
        CV_LOG(Log(), "Exitting due to a message\n");
        // Nobody is asked: what is in use stays mounted, and so does the
        // program. Other users' disks (which it does not see) keep nobody.
        drives_.UnmountAll(true);
        // The slots are checked again after the soft dismount, since a disk in use stays mounted.
        const std::array<std::string, volume::kDriverSlots> names = drives_.GetMountPointNames();
        if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return !name.empty(); })) {
            CV_LOG(Log(), "Disks are still mounted, the program stays\n");
            reply.lParam = 1;
            return reply;
        }
        // Quitting is posted so this reply reaches the sender before the program ends.
        host_.Post([this] { host_.QuitTail(); });
    } else if (request.lParam == kCloseRequest) {
        CV_LOG(Log(), "Closing due to a message\n");
        // A close request dismounts nothing; it is granted only when no drive is mounted at all.
        if (drives_.GetMountedDrivesMask() != 0) {
            reply.lParam = 1;
            return reply;
        }
        host_.Post([this] { host_.QuitTail(); });
    }
    return reply;
}

void MainWindowActions::SafeKeyRemoval() {
    CV_LOG(Log(), "Safe key removal\n");
    if (!operations_.TokenConnected()) {
        CV_LOG(Log(), "Token is not connected\n");
        return;
    }
    if (volume::GetNoSafeDetachKey()) {
        CV_LOG(Log(), "Safe removal disabled\n");
        return;
    }
    CV_LOG(Log(), "Safe detach key activated...\n");
    // The flag is set only while the modal dialog runs and is cleared once it returns.
    SetSafeRemovalFlag(true);
    host_.RunSafeRemovalDialog();
    SetSafeRemovalFlag(false);
    CV_LOG(Log(), "Electronic key safely detached\n");
    CV_LOG(UserLogger(), "Electronic key has been safely detached\n");
}

}  // namespace cv::hub
