/*
 * Builds the callbacks the partition mount dialog needs from a MountDriver and a volume name, then
 * shows the dialog with them. The lambdas capture the driver by reference, so the driver must
 * outlive the dialog. The volume name is copied into checkKey.
 */
#include "cvhub/partitions/partition_mount_services.h"

#include "client/partition/partition_key_check.h"
#include "cvhub/mount/mount_point_dialog.h"
#include "cvhub/partitions/partition_mount_entries.h"

namespace cv::hub {

PartitionMountServices ProgramPartitionMountServices(MountDriver& driver, const std::string& volumeName) {
    PartitionMountServices services;
    services.chooseMountPoint = [&driver](QWidget* owner, std::string& mountPoint) {
        MountTarget target;
        // Only a drive-letter target is accepted. A folder chosen in the mount-point dialog, or
        // any result other than 1, is treated as a cancel.
        if (CMountPointDialog(driver).DoModal(owner, target, false) != 1 || !target.IsLetter()) return false;
        mountPoint = target.Text();
        return true;
    };
    services.checkKey = [volumeName](const volume::PartitionKeyPacket& packet, uint32_t scrambleFlags) {
        return volume::CheckPartitionKey(volumeName, packet, scrambleFlags);
    };
    services.mount = [&driver](const std::string& volumeName, const volume::PartitionKeyPacket& packet,
                               const std::string& mountPoint) {
        volume::MountPoint point;
        point.Parse(mountPoint.c_str());
        // The mount goes through the given driver rather than the default facade.
        return MountPartitionEntry(volumeName, packet, point,
                                   [&driver](const volume::MountRequest& request) { return driver.Mount(request); });
    };
    return services;
}

bool ShowPartitionMountDialog(QWidget* owner, const std::string& volumeName, const std::string& titleSuffix,
                              MountDriver& driver) {
    return CPartitionMountDialog(volumeName, titleSuffix, ProgramPartitionMountServices(driver, volumeName))
        .Show(owner);
}

}  // namespace cv::hub
