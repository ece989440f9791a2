#include "volume/helpers/disk_info.h"

#include <blkid/blkid.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/mountmgr/mount_table.h"
#include "volume/helpers/paths.h"

namespace cv::volume {
namespace {

// File-system magics of <linux/magic.h> that header lacks on older systems.
constexpr unsigned long kXfsMagic = 0x58465342;
constexpr unsigned long kNtfs3Magic = 0x7366746e;
constexpr unsigned long kNtfsMagic = 0x5346544e;
constexpr unsigned long kFuseMagic = 0x65735546;
// FAT32 starts at this many clusters, whatever its boot sector claims.
constexpr uint64_t kFat32MinClusters = 65525;

struct Probe {
    std::string type;
    std::string version;
};

// Type and version of the file system on a device or image file; empty when
// it cannot be read.
Probe ProbeDevice(const std::string& source) {
    Probe found;
    blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
    if (probe == nullptr) return found;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    const char* value = nullptr;
    if (blkid_do_safeprobe(probe) == 0) {
        if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0) found.type = value;
        if (blkid_probe_lookup_value(probe, "VERSION", &value, nullptr) == 0) found.version = value;
    }
    blkid_free_probe(probe);
    return found;
}

// The mount that holds path: the last mounted of those with the longest
// mount point containing it.
MountEntry MountHolding(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    MountEntry holder;
    size_t depth = 0;
    for (const MountEntry& entry : ReadMountTable()) {
        const size_t length = std::distance(entry.mount_point.begin(), entry.mount_point.end());
        if (!ec && IsWithin(real, entry.mount_point) && length >= depth) {
            holder = entry;
            depth = length;
        }
    }
    return holder;
}

int KindOfProbe(const Probe& probe) {
    if (probe.type == "vfat") return probe.version == "FAT32" ? kFileSystemFat32 : kFileSystemOther;
    if (probe.type == "ntfs" || probe.type == "ext2" || probe.type == "ext3" || probe.type == "ext4" ||
        probe.type == "xfs" || probe.type == "btrfs") {
        return kFileSystemFull;
    }
    return kFileSystemOther;
}

// A FUSE file system: by the device its mount names, else by its driver.
int FuseKind(const std::string& path) {
    const MountEntry mount = MountHolding(path);
    if (!mount.source.empty() && mount.source.front() == '/') {
        const Probe probe = ProbeDevice(mount.source);
        if (!probe.type.empty()) return KindOfProbe(probe);
    }
    const size_t dot = mount.type.find('.');
    const std::string driver = dot == std::string::npos ? std::string() : mount.type.substr(dot + 1);
    return driver.find("ntfs") != std::string::npos ? kFileSystemFull : kFileSystemOther;
}

bool ReadFlag(const std::filesystem::path& file) {
    std::ifstream in(file);
    int value = 0;
    return (in >> value) && value != 0;
}

// The sysfs folder of the whole disk that holds a block device.
std::filesystem::path WholeDisk(dev_t device, const std::filesystem::path& sysfs) {
    std::error_code ec;
    std::filesystem::path node = std::filesystem::canonical(
        sysfs / "dev/block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device))), ec);
    if (ec) return {};
    if (std::filesystem::exists(node / "partition", ec)) node = node.parent_path();
    return node;
}

}  // namespace

bool GetDiskSpace(uint64_t& used, uint64_t& available, uint64_t& total, std::string_view root) {
    used = available = total = 0;
    struct statvfs info {};
    if (root.empty() || ::statvfs(std::string(root).c_str(), &info) != 0) return false;
    total = uint64_t(info.f_blocks) * info.f_frsize;
    available = uint64_t(info.f_bavail) * info.f_frsize;
    used = total > available ? total - available : 0;
    return true;
}

bool GetPathDiskSpace(std::string_view path, uint64_t& total, uint64_t& available, uint64_t& used) {
    return GetDiskSpace(used, available, total, NearestExistingPath(path).string());
}

int GetFileSystemKind(std::string_view rootView) {
    const std::string root(rootView);
    struct statfs info {};
    if (root.empty() || ::statfs(root.c_str(), &info) != 0) return kFileSystemOther;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case kXfsMagic:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case kNtfs3Magic:
        case kNtfsMagic: return kFileSystemFull;
        case MSDOS_SUPER_MAGIC:
            // The kernel's FAT reports its clusters as blocks.
            return uint64_t(info.f_blocks) >= kFat32MinClusters ? kFileSystemFat32 : kFileSystemOther;
        case kFuseMagic: return FuseKind(root);
        default: return kFileSystemOther;
    }
}

int GetPathFileSystemKind(std::string_view path) { return GetFileSystemKind(NearestExistingPath(path).string()); }

bool IsRemovableDrive(std::string_view path) {
    struct stat info {};
    if (path.empty() || ::stat(std::string(path).c_str(), &info) != 0) return false;
    return IsRemovableDevice(info.st_dev, "/sys");
}

bool IsRemovableDevice(dev_t device, const std::filesystem::path& sysfs) {
    if (major(device) == 0) return false;  // memory, network and other file systems without a disk
    const std::filesystem::path disk = WholeDisk(device, sysfs);
    if (disk.empty()) return false;
    // Optical drives are "sr" disks (SCSI type 5).
    return ReadFlag(disk / "removable") || disk.filename().string().rfind("sr", 0) == 0;
}

}  // namespace cv::volume
