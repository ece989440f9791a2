#pragma once
// Space, file system and kind of the disk that holds a path.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace cv::volume {

// What the callers need to know of a file system: whether it keeps large
// files, sparse files and folder mount points (kFull: NTFS, ext2/3/4, xfs,
// btrfs, tmpfs), or is FAT32 with its 4 GiB file limit.
inline constexpr int kFileSystemOther = 0;
inline constexpr int kFileSystemFat32 = 1;
inline constexpr int kFileSystemFull = 2;

// Space of the file system holding root: available = bytes the caller may
// still use, total = its size, used = total - available. All three are 0
// and the result false when it cannot be asked.
bool GetDiskSpace(uint64_t& used, uint64_t& available, uint64_t& total, std::string_view root);
// The same for a path that need not exist yet (its nearest existing folder).
bool GetPathDiskSpace(std::string_view path, uint64_t& total, uint64_t& available, uint64_t& used);

// The kind of the file system holding root, whether the kernel or a FUSE
// driver serves it; 0 when it cannot be told. A FUSE file system is known by
// the device its mount names (read when the caller may) or else by its
// driver's name.
int GetFileSystemKind(std::string_view root);
// The same for a path that need not exist yet.
int GetPathFileSystemKind(std::string_view path);

// True when the path lies on a disk whose "removable" flag is set or on an
// optical drive; false for every other disk, for network and memory file
// systems and for paths that do not exist.
bool IsRemovableDrive(std::string_view path);
// The same for a block device, its whole disk looked up below the sysfs
// folder given ("/sys" on a running system).
bool IsRemovableDevice(dev_t device, const std::filesystem::path& sysfs);

}  // namespace cv::volume
