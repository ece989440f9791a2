#pragma once
// Formatting a volume of the mount manager with the system's mkfs tools: the
// file system is taken off its mount points (without force), the tool writes
// the new one on the raw device, and the volume is mounted again. It counts
// as formatted only when the tool succeeded and the new file system is
// mounted on every mount point of the volume.
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/mountmgr/mount_manager.h"

namespace cv {

enum class FormatFileSystem : uint32_t {
    kFat,    // FAT12 below 16 MiB, FAT16 from there (mkfs.fat; too big for FAT16 fails)
    kFat32,  // mkfs.fat -F 32
    kNtfs,   // mkfs.ntfs (ntfs-3g)
    kExt4,   // mkfs.ext4, its root folder owned by the disk's owner
};

struct FormatOptions {
    FormatFileSystem file_system = FormatFileSystem::kFat;
    std::string label;          // empty: none
    bool quick = false;         // NTFS: skip zeroing the volume (FAT never zeroes it)
    uint32_t cluster_size = 0;  // bytes; 0: the tool's choice
    VolumeOwner owner{};        // ext4: who owns the root folder (the disk's owner, never the caller's word)
};

enum class FormatOutcome : uint32_t {
    kFormatted = 0,
    kToolMissing = 1,  // the mkfs tool is not installed: nothing was written
    kToolFailed = 2,   // the tool ended with an error
    kNotMounted = 3,   // the tool succeeded, but the new file system did not mount everywhere
};

struct FormatReport {
    FormatOutcome outcome = FormatOutcome::kToolFailed;
    int tool_status = -1;  // the tool's exit status; -1 when it did not run or was killed
    std::string output;    // what it printed (at most kMaxFormatOutput bytes)
};

inline constexpr size_t kMaxFormatOutput = 16 * 1024;

// The tool's name and arguments that make the file system on `device` of
// `size` bytes; EINVAL for a cluster size FAT cannot take (not a multiple of
// 512 bytes). The tool's own checks do the rest.
std::error_code FormatCommand(const FormatOptions& options, const std::string& device, uint64_t size,
                              std::vector<std::string>& command);

// Formats the volume of `device_name`. An error when nothing was done:
// those of MountManager::OpenRaw (EBUSY while files are open, EROFS, ENOENT)
// and FormatCommand's. Otherwise the report says how it went.
std::error_code FormatVolume(MountManager& manager, const std::string& device_name, const FormatOptions& options,
                             FormatReport& report);

}  // namespace cv
