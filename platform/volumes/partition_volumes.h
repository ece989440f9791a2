#pragma once
// Partitions named by volume name (volume_names.h): one resolver for every
// part of the product that takes a partition's name, so the mount library,
// the driver's access check and the mount service's open all find the same
// block device. Partitions are the kernel's (/sys/class/block entries with a
// "partition" file); their GUIDs come from the partition table of their disk,
// read with libblkid, which needs read access to the whole disk.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace cv {

// Partition number -> volume GUID of each partition in the table of the disk
// (or disk image) at `disk`; empty when it holds no GPT or MBR table or cannot
// be read.
std::map<int, std::string> PartitionVolumeGuids(const std::filesystem::path& disk);

// The block device of the partition whose volume GUID is `guid`: ENOENT when
// no partition of a disk the caller may read has it; EACCES then instead
// when a disk the caller may not open has partitions (it may be one of
// them).
std::error_code FindPartitionVolume(std::string_view guid, std::filesystem::path& device);

// What a name given for a partition opens: a volume name in any form is
// resolved; "\??\", "\\?\", "\DosDevices\" or nothing in front of an
// absolute path names that path. nullopt for anything else (and for a volume
// name no partition has), `why` (when given) then saying so: EACCES as
// FindPartitionVolume gives it, else ENOENT.
std::optional<std::string> ResolveVolumePath(std::string_view name, std::error_code* why = nullptr);

// A partition of the kernel's that has a volume name.
struct PartitionVolume {
    std::string volumeName;  // "\\?\Volume{guid}\"
    std::filesystem::path device;
    dev_t number = 0;
    uint64_t bytes = 0;
    uint32_t sectorSize = 512;          // its disk's logical sector size
    std::filesystem::path backingFile;  // of a partition of a loop device, else empty
};

// Every partition of a disk the caller may read whose table gives it a
// volume GUID, in the order of /sys/block and the partition numbers.
// `closed`, when given, gets the kernel's partitions of the disks the caller
// may not open (their volume names unknown: the table cannot be read).
std::vector<PartitionVolume> ListPartitionVolumes(std::vector<PartitionVolume>* closed = nullptr);

// The file-system label libblkid reads on the device; empty when it has
// none or cannot be read.
std::string VolumeLabelOf(const std::filesystem::path& device);

// The device's logical sector size (BLKSSZGET); 0 when it cannot be asked.
uint32_t DeviceSectorSize(int fd);

}  // namespace cv
