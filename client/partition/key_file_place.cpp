/*
 * Decides whether a key file lies on a partition. It first compares the device of the key's file
 * system with the partition's device number; failing that, it looks for an entry in the mount
 * table that shows the partition and whose mount point holds the key's canonical path. The
 * two-argument form runs the same check on the mount table read from this process.
 */
#include "client/partition/key_file_place.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace cv::volume {
namespace {

// The mount shows the partition: its device number, or its source the
// partition's block device (a FUSE mount of it).
bool ShowsPartition(const MountEntry& entry, dev_t partition) {
    // Mount entries give their device as "major:minor", so a partition of major 8 and minor 1
    // matches "8:1".
    if (entry.device == std::to_string(major(partition)) + ":" + std::to_string(minor(partition))) return true;
    struct stat source {};
    return !entry.source.empty() && entry.source.front() == '/' && ::stat(entry.source.c_str(), &source) == 0 &&
           S_ISBLK(source.st_mode) && source.st_rdev == partition;
}

}  // namespace

bool KeyFileOnPartition(const std::filesystem::path& keyFile, const std::filesystem::path& device,
                        const std::vector<MountEntry>& table) {
    struct stat key {};
    struct stat disk {};
    if (::stat(keyFile.c_str(), &key) != 0 || ::stat(device.c_str(), &disk) != 0 || !S_ISBLK(disk.st_mode)) {
        return false;
    }
    if (key.st_dev == disk.st_rdev) return true;
    std::error_code error;
    // Canonical so that symlinks and ".." are resolved before the path is compared with mount
    // points.
    const std::filesystem::path file = std::filesystem::canonical(keyFile, error);
    if (error) return false;
    for (const MountEntry& entry : table) {
        if (ShowsPartition(entry, disk.st_rdev) && IsWithin(file, entry.mount_point)) return true;
    }
    return false;
}

bool KeyFileOnPartition(const std::filesystem::path& keyFile, const std::filesystem::path& device) {
    return KeyFileOnPartition(keyFile, device, ReadMountTable());
}

}  // namespace cv::volume
