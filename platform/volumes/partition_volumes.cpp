/*
 * Finds the partitions of the disks under /sys/block and names each by a volume GUID that libblkid
 * reads from its GPT or MBR table. ListPartitionVolumes and FindPartitionVolume both take a disk's
 * partitions from sysfs, accept a /dev node only when its device number matches sysfs, and pair
 * libblkid's partition numbers with the kernel's. A disk the caller may not open is not read; it
 * is reported as closed instead. ResolveVolumePath turns a name into a device path, either by that
 * search or through DevicePathOfName.
 */
#include "platform/volumes/partition_volumes.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <fstream>

#include "platform/volumes/volume_names.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, so a caller's sscanf matches nothing and its
// default value stands.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The device node of a sysfs block entry: /dev/<name>, checked to be that
// very device (a stale node may name another).
std::optional<fs::path> DeviceNode(const fs::path& entry) {
    unsigned major = 0, minor = 0;
    // The sysfs dev file holds "major:minor". The node must be a block device with that same
    // number: a dev file of 8:0 needs /dev/sda to be block device 8:0.
    if (std::sscanf(FirstLine(entry / "dev").c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
    const fs::path node = fs::path("/dev") / entry.filename();
    struct stat info {};
    if (::stat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != makedev(major, minor)) {
        return std::nullopt;
    }
    return node;
}

// The kernel's partitions of the disk at sysfs `disk`: number -> sysfs entry.
std::map<int, fs::path> KernelPartitions(const fs::path& disk) {
    std::map<int, fs::path> partitions;
    std::error_code ec;
    for (const fs::directory_entry& child : fs::directory_iterator(disk, ec)) {
        int number = 0;
        // Only partition children have a "partition" file holding their number, so other children
        // fail the sscanf and are skipped.
        if (std::sscanf(FirstLine(child.path() / "partition").c_str(), "%d", &number) == 1) {
            partitions[number] = child.path();
        }
    }
    return partitions;
}

// Whether the caller may open the device for reading, as reading its
// partition table needs.
bool MayOpen(const fs::path& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // An open error other than EACCES or EPERM, such as a missing node, still answers true, so
    // only a refusal of permission marks the disk as closed.
    if (fd < 0) return errno != EACCES && errno != EPERM;
    ::close(fd);
    return true;
}

}  // namespace

std::map<int, std::string> PartitionVolumeGuids(const fs::path& disk) {
    std::map<int, std::string> guids;
    blkid_probe probe = blkid_new_probe_from_filename(disk.c_str());
    if (probe == nullptr) return guids;
    blkid_probe_enable_superblocks(probe, 0);
    blkid_probe_enable_partitions(probe, 1);
    blkid_partlist list = blkid_probe_get_partitions(probe);
    blkid_parttable table = list != nullptr ? blkid_partlist_get_table(list) : nullptr;
    const char* type = table != nullptr ? blkid_parttable_get_type(table) : nullptr;
    const std::string scheme = type != nullptr ? type : "";
    // Partitions are read only from a gpt or dos table; any other scheme, or no table, leaves the
    // map empty.
    for (int i = 0; (scheme == "gpt" || scheme == "dos") && i < blkid_partlist_numof_partitions(list); ++i) {
        blkid_partition partition = blkid_partlist_get_partition(list, i);
        const char* uuid = blkid_partition_get_uuid(partition);
        if (uuid == nullptr) continue;
        // A GPT partition's unique GUID goes through VolumeGuidOf as a Volume{...} name, and one
        // it rejects becomes empty and is dropped. An MBR partition gets its GUID from
        // MbrVolumeGuid.
        const std::string guid = scheme == "gpt" ? VolumeGuidOf("\\??\\Volume{" + std::string(uuid) + "}").value_or("")
                                                 : MbrVolumeGuid(uuid);
        if (!guid.empty()) guids[blkid_partition_get_partno(partition)] = guid;
    }
    blkid_free_probe(probe);
    return guids;
}

std::vector<PartitionVolume> ListPartitionVolumes(std::vector<PartitionVolume>* closed) {
    std::vector<PartitionVolume> volumes;
    std::error_code ec;
    std::vector<fs::path> disks;
    for (const fs::directory_entry& disk : fs::directory_iterator("/sys/block", ec)) disks.push_back(disk.path());
    // Sorting puts the volumes in disk-name order, because directory iteration order is
    // unspecified.
    std::sort(disks.begin(), disks.end());
    for (const fs::path& disk : disks) {
        const std::map<int, fs::path> partitions = KernelPartitions(disk);
        // A disk with no kernel partitions, or whose node fails the device-number check, is
        // skipped.
        const std::optional<fs::path> node = partitions.empty() ? std::nullopt : DeviceNode(disk);
        if (!node) continue;
        uint32_t sectorSize = 512;
        std::sscanf(FirstLine(disk / "queue" / "logical_block_size").c_str(), "%u", &sectorSize);
        const std::string backing = FirstLine(disk / "loop" / "backing_file");
        const auto record = [&](const fs::path& entry, std::string volumeName) -> std::optional<PartitionVolume> {
            const std::optional<fs::path> partitionNode = DeviceNode(entry);
            struct stat info {};
            if (!partitionNode || ::stat(partitionNode->c_str(), &info) != 0) return std::nullopt;
            uint64_t sectors512 = 0;  // sysfs counts 512-byte units, whatever the disk's sectors
            std::sscanf(FirstLine(entry / "size").c_str(), "%" SCNu64, &sectors512);
            // Size in bytes is the sysfs count times 512: a size of 2048 gives 1048576 bytes,
            // whatever sectorSize is.
            return PartitionVolume{std::move(volumeName), *partitionNode, info.st_rdev,
                                   sectors512 * 512,      sectorSize,     backing};
        };
        // Partitions of a disk the caller may not open still go to closed, with empty volume
        // names, since no table was read.
        if (!MayOpen(*node)) {
            for (const auto& [number, entry] : partitions) {
                if (std::optional<PartitionVolume> volume = record(entry, {}); volume && closed != nullptr) {
                    closed->push_back(std::move(*volume));
                }
            }
            continue;
        }
        for (const auto& [number, guid] : PartitionVolumeGuids(*node)) {
            const auto partition = partitions.find(number);
            if (partition == partitions.end()) continue;
            if (std::optional<PartitionVolume> volume = record(partition->second, DosVolumeName(guid))) {
                volumes.push_back(std::move(*volume));
            }
        }
    }
    return volumes;
}

std::string VolumeLabelOf(const fs::path& device) {
    std::string label;
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) return label;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    const char* value = nullptr;
    // blkid_do_safeprobe returns 0 only when it finds one filesystem unambiguously; in any other
    // case the label stays empty.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0) {
        label = value;
    }
    blkid_free_probe(probe);
    return label;
}

std::error_code FindPartitionVolume(std::string_view guid, fs::path& device) {
    std::error_code ec;
    bool closed = false;
    // Unlike ListPartitionVolumes, disks are visited in directory order and the first match wins.
    for (const fs::directory_entry& disk : fs::directory_iterator("/sys/block", ec)) {
        // Only disks the kernel found partitions on are read: the others
        // (most loop devices, memory disks) have no partition to name.
        const std::map<int, fs::path> partitions = KernelPartitions(disk.path());
        const std::optional<fs::path> node = partitions.empty() ? std::nullopt : DeviceNode(disk.path());
        if (!node) continue;
        if (!MayOpen(*node)) {
            closed = true;
            continue;
        }
        for (const auto& [number, found] : PartitionVolumeGuids(*node)) {
            const auto partition = partitions.find(number);
            if (found != guid || partition == partitions.end()) continue;
            if (const std::optional<fs::path> partitionNode = DeviceNode(partition->second)) {
                device = *partitionNode;
                return {};
            }
        }
    }
    // Gives permission_denied when there was no match but some disk could not be opened, because
    // the volume may be on that disk.
    return std::make_error_code(closed ? std::errc::permission_denied : std::errc::no_such_file_or_directory);
}

std::optional<std::string> ResolveVolumePath(std::string_view name, std::error_code* why) {
    std::error_code error = std::make_error_code(std::errc::no_such_file_or_directory);
    std::optional<std::string> resolved;
    // Any other name is resolved only through DevicePathOfName, and its failure reports
    // no_such_file_or_directory.
    if (const std::optional<std::string> guid = VolumeGuidOf(name)) {
        fs::path device;
        error = FindPartitionVolume(*guid, device);
        if (!error) resolved = device.string();
    } else if (const std::optional<std::string_view> path = DevicePathOfName(name)) {
        resolved = std::string(*path);
    }
    if (why != nullptr) *why = resolved ? std::error_code() : error;
    return resolved;
}

uint32_t DeviceSectorSize(int fd) {
    int size = 0;
    // A failed ioctl or a size that is not positive gives 0.
    return ::ioctl(fd, BLKSSZGET, &size) == 0 && size > 0 ? static_cast<uint32_t>(size) : 0;
}

}  // namespace cv
