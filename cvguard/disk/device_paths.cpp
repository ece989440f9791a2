/*
 * Turns the names the driver sends into local paths, and reads what the medium beneath an open
 * descriptor reports. The sector size comes from sysfs: the `logical_block_size` in the device's
 * own queue folder, or else in its parent disk's. A device's size comes from the kernel for block
 * devices and from `fstat` for regular files.
 */
#include "cvguard/disk/device_paths.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "platform/volumes/partition_volumes.h"

namespace {

std::optional<std::string> WithoutPrefix(const std::string& name, std::initializer_list<const char*> prefixes) {
    std::string path = name;
    for (const char* prefix : prefixes) {
        if (path.starts_with(prefix)) {
            path.erase(0, std::char_traits<char>::length(prefix));
            break;
        }
    }
    if (path.empty() || path[0] != '/') return std::nullopt;
    return path;
}

uint32_t LogicalBlockSize(const std::filesystem::path& queueFolder) {
    std::ifstream in(queueFolder / "logical_block_size");
    uint32_t size = 0;
    // A missing or unreadable file gives 0, so the caller tries the next folder.
    return in >> size ? size : 0;
}

}  // namespace

std::optional<std::string> ImagePathFromName(const std::string& name) {
    return WithoutPrefix(name, {"\\DosDevices\\", "\\??\\"});
}

std::optional<std::string> VolumePathFromName(const std::string& name) { return cv::ResolveVolumePath(name); }

uint32_t MediaSectorSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 512;
    // A block device is looked up by its own number; a regular file by the device that holds it.
    const dev_t device = S_ISBLK(info.st_mode) ? info.st_rdev : info.st_dev;
    // A partition has no queue of its own: its disk, one folder up, has.
    const std::filesystem::path block =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    // For device 8:1 the folders tried are "/sys/dev/block/8:1/queue", then
    // "/sys/dev/block/8:1/../queue".
    for (const auto& folder : {block / "queue", block / ".." / "queue"}) {
        if (const uint32_t size = LogicalBlockSize(folder); size != 0) return size;
    }
    return 512;
}

bool DeviceSize(int fd, uint64_t& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // BLKGETSIZE64 reports the size in bytes, since `st_size` of a block device does not give it.
    if (S_ISBLK(info.st_mode)) return ::ioctl(fd, BLKGETSIZE64, &size) == 0;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}
