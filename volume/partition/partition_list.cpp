#include "volume/partition/partition_list.h"

#include <sys/sysmacros.h>

#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/volumes/partition_volumes.h"
#include "volume/helpers/disk_info.h"
#include "volume/image_log.h"

namespace cv::volume {
namespace {

std::string FirstMountOf(dev_t device, const std::vector<MountEntry>& table) {
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const MountEntry& entry : table) {
        if (entry.device == number) return entry.mount_point.string();
    }
    return {};
}

}  // namespace

std::vector<VolumeRecord> ListFixedVolumes() {
    std::vector<VolumeRecord> records;
    const std::vector<MountEntry> table = ReadMountTable();
    const std::filesystem::path ourDisks = DiskExport::DefaultFolder();
    for (const PartitionVolume& volume : ListPartitionVolumes()) {
        CV_LOG(ImageLogger(), "FindVolume returns Volume '%s'\n", volume.volumeName.c_str());
        if (IsRemovableDevice(volume.number, "/sys")) {
            CV_LOG(ImageLogger(), "Volume '%s' is not fixed\n", volume.volumeName.c_str());
            continue;
        }
        if (!volume.backingFile.empty() && IsWithin(volume.backingFile, ourDisks)) continue;
        VolumeRecord record{volume.volumeName,
                            FirstMountOf(volume.number, table),
                            VolumeLabelOf(volume.device),
                            volume.device,
                            volume.bytes,
                            volume.sectorSize};
        if (record.mountPath == "/") continue;  // the system's volume
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace cv::volume
