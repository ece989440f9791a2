#pragma once
// Partitions among the disks of the programs: whether a disk's name is a
// partition's volume name, and the label an encrypted partition had, kept
// for the partition list in the partitions' state folder
// (volume/partition/volume_label.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "volume/helpers/mount_point.h"

namespace cv::volume {

// The first 11 characters are "\??\Volume{" or "\\?\Volume{", in any case.
bool IsVolumeGuidName(std::string_view name);

// Keeps the label of the partition mounted on the drive (index 0 to 23)
// under the volume's GUID with the drive's letter ("B" without one). Without
// a letter's file system to read, the label saved before is kept (the device
// of an encrypted partition shows none), and without one the label the
// device shows is saved. Failures are logged only (a user outside "disk" may
// not write the partitions' state folder).
void SaveVolumeLabel(std::string_view volumeName, int driveIndex);

// Keeps the label libblkid reads on the partition's block device now, with
// the drive (index 0 to 23, else none), in the state folder open as
// `folderFd` (-1: the partitions' state folder). An encryption keeps it as
// it starts, while the file system is still there to read. Failures are
// logged only.
void SaveVolumeLabel(std::string_view volumeName, const std::filesystem::path& device, int driveIndex,
                     int folderFd = -1);

// The saved label and the drive the partition had then (nothing for "B");
// false when none is saved or it cannot be read.
bool ReadVolumeLabel(std::string_view volumeName, MountPoint& mountPoint, std::string& label);

// Logs that the partition, plain again but mounted nowhere when its file
// systems were taken offline, stays mounted nowhere, with the letter saved
// with its label (none, or none saved): a letter is never taken on a guess.
void LogMountedNowhere(std::string_view volumeName);

}  // namespace cv::volume
