/*
 * Builds the list of partitions the dialog offers. Each partition the platform lists is matched to
 * its first mount in the mount table by device number, then filtered by Offered. A partition that
 * passes is recorded with its label, device, size and sector size. Partitions on disks that could
 * not be read are only counted, under the same filter.
 */
#include "volume/partition/partition_list.h"

#include <sys/sysmacros.h>

#include <algorithm>

#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/volumes/partition_volumes.h"
#include "volume/helpers/disk_info.h"
#include "volume/image_log.h"

namespace cv::volume {
namespace {

std::string FirstMountOf(dev_t device, const std::vector<MountEntry>& table) {
    // The mount table names devices as "major:minor" text, e.g. "8:1" for major 8, minor 1; the
    // first entry with that text wins.
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const MountEntry& entry : table) {
        if (entry.device == number) return entry.mount_point.string();
    }
    return {};
}

// Partitions of removable disks, the system's volume and those of our own
// disks' files are not offered.
bool Offered(const PartitionVolume& volume, const std::string& mountPath, const std::filesystem::path& ourDisks) {
    if (IsRemovableDevice(volume.number, "/sys")) {
        CV_LOG(ImageLogger(), "Volume '%s' is not fixed\n", volume.volumeName.c_str());
        return false;
    }
    if (!volume.backingFile.empty() && IsWithin(volume.backingFile, ourDisks)) return false;
    // An unmounted volume has an empty path, so it is offered.
    return mountPath != "/";
}

}  // namespace

std::vector<VolumeRecord> ListFixedVolumes(size_t* closed) {
    std::vector<VolumeRecord> records;
    const std::vector<MountEntry> table = ReadMountTable();
    const std::filesystem::path ourDisks = DiskExport::DefaultFolder();
    std::vector<PartitionVolume> unreadable;
    for (const PartitionVolume& volume : ListPartitionVolumes(&unreadable)) {
        CV_LOG(ImageLogger(), "FindVolume returns Volume '%s'\n", volume.volumeName.c_str());
        const std::string mountPath = FirstMountOf(volume.number, table);
        if (!Offered(volume, mountPath, ourDisks)) continue;
        records.push_back({volume.volumeName, mountPath, VolumeLabelOf(volume.device), volume.device, volume.bytes,
                           volume.sectorSize});
    }
    if (closed != nullptr) {
        *closed = size_t(std::count_if(unreadable.begin(), unreadable.end(), [&](const PartitionVolume& volume) {
            // Each unreadable partition passes the same test as a listed one, so the count covers
            // only partitions that would have been offered.
            return Offered(volume, FirstMountOf(volume.number, table), ourDisks);
        }));
        CV_LOG(ImageLogger(), "Partitions on disks the user may not open: %zu\n", *closed);
    }
    return records;
}

}  // namespace cv::volume
