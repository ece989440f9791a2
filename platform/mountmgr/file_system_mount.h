#pragma once
// Finding the file system on a disk's loop device and mounting it. A mount is
// made detached, attached to nothing, and handed out as a descriptor, so its
// place in the tree is chosen by descriptor too (MountTarget) and no path is
// looked up between the check of a mount point and the mount.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/unique_fd.h"

namespace cv {

// The user a disk was mounted for. File systems without Unix owners (FAT,
// NTFS, exFAT) are mounted as this user's alone: every file shows as theirs,
// with no access for anyone else (umask 077).
struct VolumeOwner {
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// The file-system type on `device` ("ext4", "vfat" ...), or "" when the device
// holds none (or something that is not a file system, such as swap).
std::string ProbeFileSystem(const std::filesystem::path& device);

// The same with the file system's version ("FAT32", "FAT16" ... for vfat,
// blkid's words) and label, each "" when the file system has none.
struct FileSystemDetails {
    std::string type;
    std::string version;
    std::string label;
};
FileSystemDetails ProbeFileSystemDetails(const std::filesystem::path& device);

// True for the types that keep no Unix owners and are mounted for `owner`.
bool IsForeignFileSystem(const std::string& type);

// One option of a kernel driver's mount: a flag (no value) or key=value.
struct KernelMountOption {
    std::string key;
    std::string value;
    bool operator==(const KernelMountOption&) const = default;
};

// What the kernel's driver `kernel_type` mounts a file system of probed type
// `type` with, read-only aside: for the types without owners, the owner's
// uid, gid and umask 077; for FAT also long names in UTF-8 with case-blind
// lookups and short names made and shown as Windows does, whatever the
// kernel's build chose as its defaults.
std::vector<KernelMountOption> KernelMountOptions(const std::string& type, const VolumeOwner& owner);

// A detached mount of `device` with the kernel's driver, else with a mount
// helper (a FUSE driver such as fusefat, ntfs-3g or exfat-fuse, which mounts
// in a folder of root's own under the state root, whence the mount is
// taken). Always nosuid and nodev: a user's image must not carry set-user-id
// programs or device nodes onto the machine. ENODEV when nothing can mount
// the type.
std::error_code DetachedMount(const std::filesystem::path& device, const std::string& type, bool read_only,
                              const VolumeOwner& owner, UniqueFd& mount);

}  // namespace cv
