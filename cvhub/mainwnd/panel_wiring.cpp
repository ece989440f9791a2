/*
 * Builds the services the control panel works through, so that each panel action reaches the
 * program's operations, the main window's commands or a dialog opened over the window `owner`
 * returns at the time of the call. MakePanelServices captures the drive facade, the operations and
 * the actions by reference, so all three must outlive the services it returns. A single options
 * sheet is made per call and shared by every Options action. MountedDisksQuery returns a callable
 * that lists the mounted images anew each time it runs, adding the driver's description of each
 * letter slot's algorithms and the file system its volume information names.
 */
#include "cvhub/mainwnd/panel_wiring.h"

#include "cvhub/about/about_dialog.h"
#include "cvhub/backup/backup_wizard.h"
#include "cvhub/backup/restore_wizard.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/dialogs/key_manager_call.h"
#include "cvhub/keychange/change_key_dialog.h"
#include "cvhub/mainwnd/main_window_actions.h"
#include "cvhub/mount/mount_create_page.h"
#include "cvhub/options/options_sheet.h"
#include "cvhub/operations/shrink_operation.h"
#include "cvhub/partitions/partition_dialog.h"
#include "cvhub/startup/program_operations.h"
#include "cvhub/startup/startup_steps.h"
#include "widgets/folder_opener.h"
#include "widgets/help_viewer.h"
#include "platform/base/win32_errors.h"
#include "volume/headerfile/token_header_objects.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_device.h"
#include "client/drives/virtual_driver.h"
#include "client/mount/volume_mount_points.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

// A partition is named by its volume name.
constexpr const char* kVolumePrefix = "\\\\?\\Volume";
// The help topic id the Help action passes to ShowHtmlHelp.
constexpr int kHelpContents = 11;

// The token device is looked up anew for every dialog: root may have configured one since.
bool TokenConfigured() { return volume::QueryKeyDevice(nullptr, nullptr); }

// The token objects reach the wizard only when a token device is configured at this moment;
// otherwise the wizard gets null for them. The reference is kept, so callers build tokenObjects on
// the stack around the wizard's run.
HeaderWizardServices WizardServices(VirtualDriveOperations& drives, volume::TokenHeaderObjects& tokenObjects) {
    return {&drives, TokenConfigured() ? &tokenObjects : nullptr, MakeKeyGroupControls};
}

// The options act on the running program: its hot keys, idle timer, token
// watcher and tray icon.
OptionsServices ProgramOptionsServices(ProgramOperations& operations, MainWindowActions& actions) {
    // Starts from the desktop defaults and replaces only the hooks that act on the running
    // program; the lambdas hold operations and actions by reference, so the services must not
    // outlive them.
    OptionsServices services = DesktopOptionsServices();
    services.hotKeys = &actions.HotKeys();
    services.restartIdleTimer = [&operations] { operations.StartIdleTimeout(); };
    services.rearmWatcher = [&operations] { operations.ArmTokenWatcher(); };
    services.updateTrayIcon = [&actions] { actions.UpdateTrayIcon(); };
    // The function itself is passed, not its result, so the options query the device each time
    // they ask.
    services.tokenDeviceConfigured = TokenConfigured;
    return services;
}

}  // namespace

void RunHeaderBackup(VirtualDriveOperations& drives, QWidget* owner, HeaderBackupRequest* request) {
    // The token objects live only for this wizard's run.
    volume::TokenHeaderObjects tokenObjects(owner);
    RunHeaderBackupWizard(owner, WizardServices(drives, tokenObjects), request);
}

PanelServices MakePanelServices(VirtualDriveOperations& drives, ProgramOperations& operations,
                                MainWindowActions& actions, const std::function<QWidget*()>& owner) {
    PanelServices services;
    services.drives = &drives;
    services.openFolder = [](const std::string& folder) { volume::OpenFolder(folder); };
    services.shrink = [](int slot) { ShrinkImage(slot); };
    services.canShrink = [](const PanelDisk& disk) { return CanShrinkImage(disk.imagePath, disk.slot); };
    // Each call makes a new page; its buttons ignore the widget they are given and go straight to
    // the operations, the create button passing its folder on.
    services.makeStartPage = [&operations]() -> QWidget* {
        MountCreateActions actions;
        actions.mountImage = [&operations](QWidget*) { operations.ShowMountDialog(); };
        actions.createImage = [&operations](QWidget*, const std::string& folder) {
            operations.RunCreateWizard(folder);
        };
        return new CMountCreatePage(std::move(actions));
    };
    // Read anew each time the menu is built, so the safe-detach and false-warning settings and the
    // token state are those of that moment.
    services.menuState = [&operations] {
        PanelMenuState state;
        state.noSafeDetachKey = volume::GetNoSafeDetachKey();
        state.falseWarning = volume::GetFalseWarning();
        state.tokenConnected = operations.TokenConnected();
        state.available = {PanelAction::kHide,
                           PanelAction::kQuit,
                           PanelAction::kHeaderBackup,
                           PanelAction::kHeaderRestore,
                           PanelAction::kSafeDetach,
                           PanelAction::kHelp,
                           PanelAction::kDismountSelected,
                           PanelAction::kChangeKey,
                           PanelAction::kRecrypt,
                           PanelAction::kPartitions,
                           PanelAction::kKeyManager,
                           PanelAction::kOptions,
                           PanelAction::kAbout};
        // The mount dialog and the creation wizards come with the image operations.
        if (operations.CanShowMountDialog()) {
            // Appended after the fixed list; when the operations cannot show the mount dialog
            // these three actions are simply absent from it.
            state.available.insert(state.available.end(),
                                   {PanelAction::kMount, PanelAction::kCreate, PanelAction::kFirstTimeWizard});
        }
        return state;
    };
    // Made once and held by shared pointer inside the perform callback, so every Options action
    // reuses the same sheet for as long as any copy of that callback lives.
    auto options = std::make_shared<COptionsSheet>(ProgramOptionsServices(operations, actions));
    // `owner` is copied and called at each action, so every dialog belongs to whatever window it
    // returns then, or to none when it returns null.
    services.perform = [&drives, &operations, &actions, owner, options](PanelAction action, int id,
                                                                        HeaderBackupRequest* request) {
        switch (action) {
            // Safe detach and quit go through the main window's commands with the id the panel
            // passed, so they act as the tray's commands do; safe detach is written to the user
            // log first.
            case PanelAction::kSafeDetach:
                CV_LOG(UserLogger(), "Safely detaching electronic key\n");
                actions.OnCommand(id);
                break;
            case PanelAction::kQuit: actions.OnCommand(id); break;
            case PanelAction::kMount: operations.ShowMountDialog(); break;
            case PanelAction::kCreate: operations.RunCreateWizard({}); break;
            case PanelAction::kFirstTimeWizard: operations.RunFirstTimeWizard(); break;
            case PanelAction::kRecrypt: operations.RunRecryptDialog(); break;
            // The request, when there is one, is only passed on and stays the caller's.
            case PanelAction::kHeaderBackup: RunHeaderBackup(drives, owner(), request); break;
            case PanelAction::kHeaderRestore: {
                // The restore wizard gets its own token objects, scoped to this case's block so
                // they are gone once the wizard returns.
                volume::TokenHeaderObjects tokenObjects(owner());
                RunHeaderRestoreWizard(owner(), WizardServices(drives, tokenObjects));
                break;
            }
            case PanelAction::kChangeKey: {
                // The list of mounted images must live until the modal dialog closes, which it
                // does here since DoModal returns first.
                const std::unique_ptr<MountedImages> mounted = MakeMountedImages(drives);
                CChangePass(MakeKeyGroupControls, TokenConfigured(), mounted.get())
                    .DoModal(CChangePass::kTemplate, owner());
                break;
            }
            case PanelAction::kPartitions: ShowPartitionDialog(owner(), drives, ProgramPartitionTools()); break;
            case PanelAction::kKeyManager: RunKeyManager(owner(), 0); break;
            case PanelAction::kOptions: RunOptions(*options, id, owner(), drives, LogindRestart()); break;
            case PanelAction::kAbout: ShowAboutBox(owner()); break;
            case PanelAction::kHelp:
                volume::ShowHtmlHelp(owner(), volume::ProgramTextMap().Get("STR_HELP_FILE"), {}, kHelpContents);
                break;
            // Actions with no case here, such as hide and dismount selected, do nothing through
            // this callback.
            default: break;
        }
    };
    return services;
}

MountedDisksUpdater::Query MountedDisksQuery() {
    // Nothing is cached: each call of the returned query asks the driver for the mounted images
    // again.
    return [] {
        std::vector<PanelDisk> disks;
        // Once the driver answers with an invalid handle this stays true for the rest of the list,
        // so no later letter slot is queried and the failure is logged once per run.
        bool driverMissing = false;
        for (const volume::VirtualDrive& drive : volume::VirtualDriver().GetMountedImages()) {
            PanelDisk disk;
            disk.slot = drive.Slot;
            disk.mountPoint = drive.MountFolder;
            disk.displayName = drive.DisplayName;
            disk.imagePath = drive.ImagePath;
            disk.volumeLabel = drive.VolumeLabel;
            disk.readOnly = drive.ReadOnly != 0;
            disk.temporary = drive.Temporary != 0;
            // A partition's image path begins with the volume-name prefix, as in
            // "\\?\Volume{...}\", and is marked as such for the panel.
            disk.partition = drive.ImagePath.starts_with(kVolumePrefix);
            disk.keyMode = drive.KeyMode;
            disk.keyFile = drive.KeyFile;
            disk.tokenObject = drive.TokenObject;
            disk.imageSize = drive.ImageFileSize;
            disk.totalBytes = drive.TotalBytes;
            disk.freeBytes = drive.FreeBytes;
            if (volume::DiskDescription description; IsLetterSlot(drive.Slot) && !driverMissing) {
                const uint32_t error = volume::QueryDiskDescription(drive.Slot, description);
                // Algorithms are filled only on success; any other error leaves them empty and,
                // unless it is the invalid handle, the next slots are still queried.
                if (error == win32::kSuccess) disk.algorithms = DescribeAlgorithms(description);
                driverMissing = error == win32::kInvalidHandle;
                if (driverMissing) CV_LOG(volume::ProgramLogger(), "CreateFile failed; cannot reach driver\n");
            }
            // The file system as the volume information names it (NTFS, FAT, FAT32, ...).
            if (volume::VolumeInformation information;
                IsLetterSlot(drive.Slot) &&
                volume::GetVolumeInformation((drive.MountFolder + "/").c_str(), information) == 0) {
                // Folder slots and a failed query leave the file system empty.
                disk.fileSystem = information.fileSystem;
            }
            disks.push_back(std::move(disk));
        }
        return disks;
    };
}

}  // namespace cv::hub
