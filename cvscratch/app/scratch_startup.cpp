/*
 * Runs the temporary disk program's start. Logging is set up, and a named run mutex stops a second
 * concurrent run before it does anything. The language texts and resource load, and redirected
 * folders are put back. When the temp setting is on and the disk is not skipped, the cipher
 * library is set up and the disk is created, or an existing image is mounted through a key dialog.
 * The mount is then checked, the disk root prepared and each protected folder redirected onto it.
 * Failures after the disk step go through Fail.
 */
#include "cvscratch/app/scratch_startup.h"

#include <QResource>
#include <QString>
#include <string>

#include "client/mount/mount_library.h"
#include "cvcipher/crypt_api.h"
#include "cvscratch/dialog/temp_mount_dialog.h"
#include "cvscratch/disk/temp_disk.h"
#include "cvscratch/redirect/folder_operations.h"
#include "platform/sync/named_objects.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

// Only its address is used, in the first log line.
extern "C" char __executable_start;  // the program's load address, its "instance"

namespace cv::scratch {
namespace {

constexpr const char* kRunMutex = "Local\\CryvaneTempDiskRun";

CLogger& Log() { return volume::ProgramLogger(); }

void RestoreFolders() {
    CV_LOG(Log(), "Restoring default paths...\n");
    // Each operation called with null and false restores its folder; this happens before the temp
    // setting is read, so it runs even when the disk is off.
    for (FolderOperation operation : kFolderOperations) operation(nullptr, false);
}

bool MountTempDisk(const volume::MountPoint& mountPoint, const std::string& imagePath,
                   const ApplicationMaker& makeApplication) {
    CV_LOG(Log(), "Mount existing disk, name=%s, slotNo:%d, file:%s\n", mountPoint.Text(), mountPoint.GetDriveIndex(),
           imagePath.c_str());
    // The folder is created first, with 0700 keeping it to its owner.
    if (mountPoint.IsFolder()) volume::CreateDirectoryPath(std::string(mountPoint.Text()) + "/", 0700);
    // The procedure calls back with the key that the dialog gathers, and the callback mounts the
    // image with it.
    TempMountProcedure procedure(imagePath, mountPoint, [&](const uint8_t* key, uint32_t length) {
        return MountTempImage(mountPoint, imagePath, key, length, nullptr);
    });
    // The application is made only here, because a dialog must be shown; with no display the mount
    // fails.
    if (makeApplication() && RunTempMountDialog(procedure)) {
        CV_LOG(Log(), "Image is mounted\n");
        return true;
    }
    CV_LOG(Log(), "Password was not specified\n");
    return false;
}

// Steps 7 and 8: the disk made or opened.
bool SetUpDisk(volume::MountPoint& mountPoint, const ApplicationMaker& makeApplication) {
    mountPoint.Parse(volume::GetTempDriveFolder().c_str());
    const std::string imagePath = volume::GetTempFileName();
    if (!IsUsableImagePath(mountPoint, imagePath)) {
        CV_LOG(Log(), "Invalid file name\n");
        return false;
    }
    CV_LOG(Log(), "Disk parameters: folder:%s file:%s\n", mountPoint.Text(), imagePath.c_str());
    // When the setting asks for the old disk, the image is mounted rather than created.
    if (volume::GetTempOldDisk()) {
        CV_LOG(Log(), "An existing disk will be used\n");
        return MountTempDisk(mountPoint, imagePath, makeApplication);
    }
    CV_LOG(Log(), "A new disk will be created\n");
    const uint32_t size = volume::GetTempSize();
    // A zero size stops the run before anything is created.
    if (size == 0) {
        CV_LOG(Log(), "Invalid disk size\n");
        return false;
    }
    CV_LOG(Log(), "Disk size(mb):%d\n", static_cast<int>(size));
    return CreateTempDisk(mountPoint, imagePath, size);
}

void RedirectFolders(const volume::MountPoint& mountPoint) {
    CV_LOG(Log(), "Redirecting folders...\n");
    for (int index = 0; index < kFolderCount; ++index) {
        // Folders not set for protection stay where RestoreFolders left them.
        if (!IsFolderRedirected(index)) {
            CV_LOG(Log(), "Folder <%s> is not protected\n", FolderName(index));
            continue;
        }
        CV_LOG(Log(), "Redirecting the folder <%s>\n", FolderName(index));
        // Each folder gets its own subfolder on the disk, which is created before the redirection
        // points at it.
        const std::string path = DiskFolder(mountPoint, FolderEntryOf(index)->subfolder);
        volume::CreateDirectoryPath(path + "/", 0700);
        kFolderOperations[index](path.c_str(), true);
    }
}

// Step 11.
int Fail(const ApplicationMaker& makeApplication) {
    // When the temp setting now reads off, nothing is shown.
    if (!volume::GetTemp()) return 0;
    CV_LOG(Log(), "Failed to set temp.\n");
    const char* text = volume::ProgramTextMap().Get("STR_SET_TEMP_ERROR");
    if (makeApplication()) {
        volume::ShowErrorMessage(text);
    } else {
        CV_LOG(Log(), "No display for the message: %s\n", text);
    }
    return 0;
}

}  // namespace

int RunScratch(const ApplicationMaker& makeApplication, bool skipDisk) {
    Log().InitFromRegistry(reg::Hive::LocalMachine, kLoggingKey, "Temp handler");
    CV_LOG(Log(), "Instance: 0x%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&__executable_start)));
    bool running = false;
    // Created as owned; `running` reports that another run already holds it, and then this run
    // stops before any folder is touched.
    const auto runMutex = sync::CreateMutex(kRunMutex, true, &running);
    if (running) {
        CV_LOG(Log(), "Another run of the temporary disk program is under way: nothing done\n");
        return 0;
    }
    // A null mutex without `running` still lets the run go on, only logged.
    if (runMutex == nullptr) CV_LOG(Log(), "No run mutex (no private run folder): runs are not kept apart\n");
    volume::CreateShellUpdatesMutex();
    volume::ProgramTextMap().Load("Language/Interface.hib");
    // The texts of dialog 2435 are the dialogs' language file's.
    volume::ProgramTextMap().Load("Language/Dialogs.hib");
    RestoreFolders();
    // Without the language resource the run stops before the temp setting is even read.
    if (!QResource::registerResource(QString::fromStdString(volume::MakeModulePath("Language/Language.rcc")))) {
        CV_LOG(Log(), "Failed to load language.dll\n");
        return 0;
    }
    if (!volume::GetTemp()) {
        CV_LOG(Log(), "Secure Temp is off\n");
        CV_LOG(Log(), "No folder to be protected. Exit.\n");
        return 0;
    }
    CV_LOG(Log(), "Secure Temp is on\n");
    if (skipDisk) {
        CV_LOG(Log(), "Left Shift is held: no temporary disk for this session\n");
        return 0;
    }
    CV_LOG(Log(), "Initializing cvcipher...\n");
    // The cipher library is set up only once a disk is to be made or opened.
    Crypt_InitA(volume::MakeModulePath("CryptPlugins").c_str());
    CV_LOG(Log(), "Crypt_Init complete\n");
    Crypt_SetDefaultPlugin(volume::GetBaseCryptPlugin());

    volume::MountPoint mountPoint;
    if (!SetUpDisk(mountPoint, makeApplication)) return Fail(makeApplication);
    // A negative slot means the mount point is not on a mounted drive, so nothing is redirected
    // onto it.
    if (FindMountedSlot(mountPoint.Text()) < 0) {
        CV_LOG(Log(), "The specified disk mount point '%s' is not on mounted secured drive.\n", mountPoint.Text());
        return Fail(makeApplication);
    }
    // The root must be prepared before any folder is redirected onto the disk.
    if (!PrepareDiskRoot(mountPoint)) return Fail(makeApplication);
    RedirectFolders(mountPoint);
    return 0;
}

}  // namespace cv::scratch
