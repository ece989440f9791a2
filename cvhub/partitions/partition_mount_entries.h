#pragma once
// The partition dialog's mount and dismount without widgets: an encrypted
// partition mounted with its opened key through the program's drive facade,
// and dismounted asking about files in use; each followed by the change of
// the mount state, so the views of the mounted disks refresh.
#include <string>

#include "client/partition/partition_mount.h"
#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::hub {

// The program's facade (volume::VirtualDriver()).
volume::PartitionFacadeMount ProgramFacadeMount();

// volume::MountOpenedPartition through `mount`; the mount state changes when
// it mounted. True when mounted.
bool MountPartitionEntry(const std::string& volumeName, const volume::PartitionKeyPacket& packet,
                         const volume::MountPoint& mountPoint,
                         const volume::PartitionFacadeMount& mount = ProgramFacadeMount());

// Dismounts the partition's mount point ("X:" or a folder), asking the user
// when files are open; the mount state changes in any case. True when it was
// dismounted or left by the user's choice.
bool DismountPartition(VirtualDriveOperations& drives, const std::string& mountPoint);

}  // namespace cv::hub
