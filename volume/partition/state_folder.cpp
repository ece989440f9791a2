/*
 * Finds, makes and checks the partitions' state folder, and names the files kept in it.
 * MakePartitionStateFolder creates missing parents and the folder, then ends in
 * OpenPartitionStateFolder, so a folder just made and one already there pass the same test:
 * IsStateFolder on fstat of the opened descriptor. MayWriteStateFiles and StateEntryPresent ask
 * about names through a folder descriptor without following links. PartitionStateFileName turns a
 * volume name into a single entry name for the folder.
 */
#include "volume/partition/state_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/volumes/volume_names.h"

namespace cv::volume {
namespace {

// Looks up kBlockDeviceGroup with the reentrant getgrnam_r into a 4096-byte buffer; any nonzero
// return (a too-small buffer included) or no such group gives nullopt.
std::optional<gid_t> BlockDeviceGid() {
    struct group entry {};
    struct group* found = nullptr;
    char buffer[4096];
    if (::getgrnam_r(kBlockDeviceGroup, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

// Whether `info` is the folder as it must be; `why` says what is not.
bool IsStateFolder(const struct stat& info, std::string& why) {
    const std::optional<gid_t> group = BlockDeviceGid();
    // The checks run in order and the first failure sets `why`. The mode is masked with 07777, so
    // the set-group-id bit counts: a folder of 0770 fails.
    if (!S_ISDIR(info.st_mode)) {
        why = "not a folder";
    } else if (!group) {
        why = "the system has no group \"disk\"";
    } else if (info.st_uid != 0 || info.st_gid != *group) {
        why = "not owned by root and the group \"disk\"";
    } else if ((info.st_mode & 07777) != kPartitionStateFolderMode) {
        why = "its mode is not 02770";
    } else {
        return true;
    }
    return false;
}

// The machine folders above the state folder, root's 0755 when made here.
void MakeParents(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    // For ".../var/lib/cryvane/partitions" this walks "/", then each prefix up to ".../cryvane".
    // Existing folders fail mkdir and keep their mode. Only folders made here are chmod-ed, so the
    // umask does not decide their mode. Failures are ignored; a missing parent makes the folder's
    // own mkdir fail below.
    for (const auto& part : folder.parent_path()) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0755) == 0) ::chmod(partial.c_str(), 0755);
    }
}

}  // namespace

std::filesystem::path PartitionStateFolderPath() { return StatePath("var/lib/cryvane/partitions"); }

uint32_t MakePartitionStateFolder(std::string& why) {
    const std::filesystem::path folder = PartitionStateFolderPath();
    // Parents are made before the group check, so they can remain when the call then fails.
    MakeParents(folder);
    const std::optional<gid_t> group = BlockDeviceGid();
    if (!group) {
        why = "the system has no group \"disk\"";
        return win32::kAccessDenied;
    }
    // Created as 0700, so the folder is never open to the group before the chown and chmod below.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // Group and mode set explicitly: the umask must not decide, and the
        // set-group-id bit keeps new files in the group.
        if (::chown(folder.c_str(), 0, *group) != 0 || ::chmod(folder.c_str(), kPartitionStateFolderMode) != 0) {
            why = std::strerror(errno);
            return Win32ErrorFromErrno(errno);
        }
    } else if (errno != EEXIST) {
        why = std::strerror(errno);
        return Win32ErrorFromErrno(errno);
    }
    // The descriptor is only used for the check and is closed on return; the result is the
    // check's.
    UniqueFd opened;
    return OpenPartitionStateFolder(opened, why);
}

uint32_t OpenPartitionStateFolder(UniqueFd& out, std::string& why) {
    const std::filesystem::path folder = PartitionStateFolderPath();
    // O_NOFOLLOW makes a link at the last component fail with ELOOP, and O_DIRECTORY makes a
    // non-folder fail with ENOTDIR. Both become access denied with "not a folder". Checking fstat
    // of this descriptor checks the very folder that was opened.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        why = error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error);
        if (error == ENOENT) return win32::kFileNotFound;
        return error == ELOOP || error == ENOTDIR ? win32::kAccessDenied : Win32ErrorFromErrno(error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        why = std::strerror(errno);
        return Win32ErrorFromErrno(errno);
    }
    if (!IsStateFolder(info, why)) return win32::kAccessDenied;
    out = std::move(fd);
    return win32::kSuccess;
}

bool MayWriteStateFiles(int folderFd, const std::string& name) {
    if (folderFd < 0) {
        // Without a descriptor only the folder is checked, by path; no file name is looked at.
        return ::faccessat(AT_FDCWD, PartitionStateFolderPath().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
    // AT_EACCESS checks with the effective ids. errno is read only when faccessat failed
    // (short-circuit). ENOENT passes because the file can still be created.
    return ::faccessat(folderFd, name.c_str(), R_OK | W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 || errno == ENOENT;
}

bool StateEntryPresent(int folderFd, const std::string& name) {
    struct stat info {};
    // errno is read only after a failed fstatat. Any error other than ENOENT, such as EACCES,
    // counts as present.
    return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::optional<std::string> PartitionStateFileName(std::string_view volumeName, std::string_view extension) {
    if (const std::optional<std::string> guid = VolumeGuidOf(volumeName)) {
        return "{" + *guid + "}" + std::string(extension);
    }
    // An absolute path of plain components only: no "." or "..", no empty one.
    const std::optional<std::string_view> path = DevicePathOfName(volumeName);
    if (!path || path->size() < 2 || path->back() == '/') return std::nullopt;
    std::string name;
    for (size_t at = 1; at <= path->size();) {
        const size_t end = std::min(path->find('/', at), path->size());
        const std::string_view part = path->substr(at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return std::nullopt;
        }
        name += "_" + std::string(part);
        at = end + 1;
    }
    name += extension;
    // The extension is included in the length. A name longer than NAME_MAX could not be an entry
    // of the folder.
    if (name.size() > NAME_MAX) return std::nullopt;
    return name;
}

}  // namespace cv::volume
