#pragma once
// The program's partition mount dialog (2426): the key checked against the
// partition, the mount through the drive facade, and the mount point chosen
// with the chooser (381) among free drive letters only.
#include <string>

#include "cvhub/mount/mount_driver.h"
#include "cvhub/partitions/partition_mount_dialog.h"

namespace cv::hub {

// The mount dialog's services for the partition `volumeName` over `driver`
// (its letters in use and its mount).
PartitionMountServices ProgramPartitionMountServices(MountDriver& driver, const std::string& volumeName);

// Shows the mount dialog for the partition `volumeName` with `titleSuffix`
// after its title; true when the partition was mounted.
bool ShowPartitionMountDialog(QWidget* owner, const std::string& volumeName, const std::string& titleSuffix,
                              MountDriver& driver);

}  // namespace cv::hub
