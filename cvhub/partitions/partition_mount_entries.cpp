/*
 * Wraps the partition mount and dismount so each is followed by SignalMountStateChanged, and
 * supplies the default facade that mounts through volume::VirtualDriver.
 */
#include "cvhub/partitions/partition_mount_entries.h"

#include "client/drives/virtual_driver.h"
#include "cvhub/common/program_flags.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {

volume::PartitionFacadeMount ProgramFacadeMount() {
    return [](const volume::MountRequest& request) { return volume::VirtualDriver().Mount(request); };
}

bool MountPartitionEntry(const std::string& volumeName, const volume::PartitionKeyPacket& packet,
                         const volume::MountPoint& mountPoint, const volume::PartitionFacadeMount& mount) {
    if (!volume::MountOpenedPartition(volumeName, packet, mountPoint, mount)) return false;
    // A mount signals only on success, while a dismount signals whatever its result.
    SignalMountStateChanged();
    return true;
}

bool DismountPartition(VirtualDriveOperations& drives, const std::string& mountPoint) {
    CV_LOG(volume::ProgramLogger(), "Dismounting partition at %s\n", mountPoint.c_str());
    const bool done = drives.UnmountMountPointWithQuestion(mountPoint, true);
    SignalMountStateChanged();
    return done;
}

}  // namespace cv::hub
