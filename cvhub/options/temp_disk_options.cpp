// The temporary-disk page's values and Apply, without widgets.
#include "cvhub/options/temp_disk_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cvhub/common/program_text.h"
#include "cvhub/options/option_boxes.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/helpers/autorun.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/mount_point.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr int kClearPageFileBox = 1236;
constexpr int kSizeEdit = 1241;
constexpr int kFileEdit = 1242;
constexpr uint64_t kMegabyte = 1048576;
// The autostart entry of the management program for every user.
constexpr const char* kStartWithSystemValue = "Cryvane";

// The image must be a plain file (or none yet) outside the temporary disk
// itself: a link, folder, FIFO or device is never taken for an image.
bool IsPlainImagePath(const TempDiskValues& values) {
    const std::filesystem::path path(values.fileName);
    if (!path.is_absolute()) return false;
    struct stat info {};
    if (::lstat(values.fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
    volume::MountPoint mountPoint;
    mountPoint.Parse(values.mountPoint.c_str());
    const std::string root = volume::MountPointPath(mountPoint);
    const std::string normal = path.lexically_normal().string();
    return root.empty() || normal.compare(0, root.size() + 1, root + "/") != 0;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The previous disk must be there for reading and writing; one a disk holds
// open (mounted now) is there and is left alone.
bool PreviousDiskUsable(const std::string& path) {
    files::File file;
    const uint32_t error = files::File::Open(path, files::kRead | files::kWrite, files::kShareRead,
                                             files::Disposition::kOpenExisting, file);
    return error == win32::kSuccess || error == win32::kSharingViolation;
}

enum class NewImage { kCreated, kExisting, kFull, kPassedOver };

// A new file of the size, private to the user, with its space reserved; an
// existing one stays as it is. A file that cannot be made is passed over, as
// the temporary-disk program makes the image itself at logon.
NewImage ReserveNewImage(const std::string& path, uint32_t sizeMb) {
    files::File file;
    const uint32_t error = files::File::OpenOwnOutput(path, files::kRead | files::kWrite, files::kShareNone,
                                                      files::Disposition::kCreateNew, file, 0600);
    if (error == win32::kFileExists) return NewImage::kExisting;
    if (error != win32::kSuccess) {
        CV_LOG(volume::ProgramLogger(), "Temporary disk: <%s> cannot be created: %u\n", path.c_str(), error);
        return NewImage::kPassedOver;
    }
    const int reserved = ::posix_fallocate(file.fd(), 0, off_t(uint64_t(sizeMb) * kMegabyte));
    if (reserved == 0) return NewImage::kCreated;
    file.Close();
    ::unlink(path.c_str());
    if (reserved == ENOSPC) return NewImage::kFull;
    CV_LOG(volume::ProgramLogger(), "Temporary disk: no space reserved in <%s>: %d\n", path.c_str(), reserved);
    return NewImage::kPassedOver;
}

// The checks that may keep the page, in the order the user meets them;
// `created` names a file this Apply made.
bool CheckImage(const TempDiskValues& shown, const TempDiskValues& now, TempDiskApplyResult& result, bool& created) {
    if (!IsPlainImagePath(now)) {
        volume::ShowErrorMessage(ProgramText("STR_TEMP_DISK_BAD_FILE"));
        result.focus = kFileEdit;
        return false;
    }
    if (now.previousDisk) {
        if (PreviousDiskUsable(now.fileName)) return true;
        volume::ShowErrorMessage(ProgramText("STR_CREATE_TEMP_DISK_NOT_EXIST"));
        result.focus = kFileEdit;
        return false;
    }
    // A file named anew that is already there is the user's: it becomes the
    // temporary disk (and loses its contents at the next logon) only on Yes.
    const bool namedAnew = !shown.on || !volume::IsSamePath(shown.fileName, now.fileName);
    if (Exists(now.fileName)) {
        if (!namedAnew) return true;
        const int answer = volume::ShowBox({ProgramText("STR_TEMP_DISK_FILE_EXISTS"), volume::kProductName,
                                            volume::BoxIcon::kQuestion, volume::BoxButtons::kYesNo});
        if (answer == volume::kIdYes) return true;
        result.focus = kFileEdit;
        return false;
    }
    switch (ReserveNewImage(now.fileName, now.sizeMb)) {
        case NewImage::kCreated: created = true; return true;
        case NewImage::kFull:
            volume::ShowErrorMessage(ProgramText("STR_CREATE_TEMP_DISK_FULL"));
            result.focus = kSizeEdit;
            return false;
        case NewImage::kExisting:  // made by someone else meanwhile: never ours to use unasked
            result.focus = kFileEdit;
            volume::ShowErrorMessage(ProgramText("STR_TEMP_DISK_BAD_FILE"));
            return false;
        case NewImage::kPassedOver: return true;
    }
    return true;
}

// The values as the temporary-disk program reads them, in one write of the
// user's hive: a failed write leaves all of them as they were.
bool StoreTempDisk(const TempDiskValues& now) {
    const uint32_t error = volume::SetTempDiskSettings({now.on, now.previousDisk, now.sizeMb, now.fileName,
                                                        now.mountPoint, now.folders, (1u << kTempFolderCount) - 1});
    if (error != 0) CV_LOG(volume::ProgramLogger(), "Temporary disk: the values cannot be stored: %u\n", error);
    return StoredOrTold(error);
}

// The user's own start of the temporary-disk program at each session. A
// failure to write it is told with its reason; one to delete it only logged,
// as the program such an entry starts finds the disk off and does nothing.
void SetSessionStart(const TempDiskApplyHooks& hooks, bool on) {
    const uint32_t error = hooks.sessionStart(on);
    if (error == win32::kSuccess || (!on && error == win32::kFileNotFound)) return;
    CV_LOG(volume::ProgramLogger(), "Temporary disk: the session-start entry cannot be %s: %u\n",
           on ? "written" : "deleted", error);
    if (!on) return;
    SetLastError(error);
    volume::ShowLastErrorMessage(ProgramText("STR_TEMP_DISK_NO_SESSION_START"));
}

}  // namespace

TempDiskValues LoadTempDiskValues() {
    TempDiskValues values;
    values.clearPageFile = volume::GetClearPageFileAtShutdown();
    values.on = volume::GetTemp();
    values.mountPoint = volume::GetTempDriveFolder();
    values.previousDisk = volume::GetTempOldDisk();
    values.sizeMb = values.previousDisk ? 0 : volume::GetTempSize();
    values.fileName = volume::GetTempFileName();
    for (uint32_t bit = 0; bit < kTempFolderCount; ++bit) {
        if (volume::IsFolderRedirected(bit)) values.folders |= 1u << bit;
    }
    return values;
}

std::string DefaultTempFileName() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "") + "/cvscratch.grd";
}

void CompleteTempDiskValues(TempDiskValues& values) {
    if (!values.on) return;
    if (values.fileName.empty()) values.fileName = DefaultTempFileName();
    if (values.sizeMb == 0) values.sizeMb = kDefaultTempSizeMb;
}

TempDiskEnabling TempDiskEnablingOf(const TempDiskValues& values) {
    return {values.on, values.on && !values.previousDisk};
}

bool TempDiskChanged(const TempDiskValues& shown, const TempDiskValues& now) {
    if (shown.on != now.on) return true;
    if (!now.on) return false;
    return shown.mountPoint != now.mountPoint || shown.previousDisk != now.previousDisk ||
           (!now.previousDisk && shown.sizeMb != now.sizeMb) || shown.fileName != now.fileName ||
           shown.folders != now.folders;
}

TempDiskApplyHooks DefaultTempDiskApplyHooks(bool mayWriteMachineEntries, const std::filesystem::path& programFolder) {
    TempDiskApplyHooks hooks;
    if (mayWriteMachineEntries) {
        hooks.startWithSystem = [] { return volume::SetAutorun(reg::Hive::LocalMachine, kStartWithSystemValue, true); };
    }
    hooks.sessionStart = [program = (programFolder / "cvscratch").string()](bool on) {
        return volume::SetAutorunValue(reg::Hive::CurrentUser, kScratchSessionEntry, program, on);
    };
    return hooks;
}

TempDiskApplyResult ApplyTempDisk(const TempDiskValues& shown, const TempDiskValues& now,
                                  const TempDiskApplyHooks& hooks) {
    TempDiskApplyResult result;
    if (now.clearPageFile != shown.clearPageFile) {
        if (!StoredOrTold(volume::SetClearPageFileAtShutdown(now.clearPageFile ? 1 : 0))) {
            result = {false, kClearPageFileBox, true};
            return result;
        }
    }
    if (!TempDiskChanged(shown, now)) return result;

    bool created = false;
    if (now.on) {
        if (!now.previousDisk && now.sizeMb == 0) {
            result.accepted = false;
            result.focus = kSizeEdit;
            return result;
        }
        if (now.fileName.empty()) {
            result.accepted = false;
            result.focus = kFileEdit;
            return result;
        }
        if (!CheckImage(shown, now, result, created)) {
            result.accepted = false;
            return result;
        }
    }
    if (!StoreTempDisk(now)) {
        if (created) ::unlink(now.fileName.c_str());
        result.accepted = false;
        return result;
    }
    // Start at logon only once the values are stored. The disk comes with the
    // user's own entry; the program's start for every user is root's to set.
    if (now.on && hooks.startWithSystem) StoredOrTold(hooks.startWithSystem());
    if (now.on && !hooks.startWithSystem) {
        CV_LOG(volume::ProgramLogger(), "Temporary disk: start at logon for every user is left to root\n");
    }
    if (hooks.sessionStart) SetSessionStart(hooks, now.on);
    result.runPrograms = true;
    result.runScratch = !now.on;
    return result;
}

}  // namespace cv::hub
