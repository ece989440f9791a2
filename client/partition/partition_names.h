#pragma once
// Partitions among the disks of the programs: whether a disk's name is a
// partition's volume name, and the label an encrypted partition had, kept
// for the partition list in the partitions' state folder
// (volume/partition/volume_label.h).
#include <string>
#include <string_view>

#include "volume/helpers/mount_point.h"

namespace cv::volume {

// The first 11 characters are "\??\Volume{" or "\\?\Volume{", in any case.
bool IsVolumeGuidName(std::string_view name);

// Keeps the label of the partition mounted on the drive (index 0 to 23), or
// else of the volume itself, under the volume's GUID with the drive's letter
// ("B" without one). Failures are logged only (a user outside "disk" may not
// write the partitions' state folder).
void SaveVolumeLabel(std::string_view volumeName, int driveIndex);

// The saved label and the drive the partition had then (nothing for "B");
// false when none is saved or it cannot be read.
bool ReadVolumeLabel(std::string_view volumeName, MountPoint& mountPoint, std::string& label);

// Logs that the partition, plain again but mounted nowhere when its file
// systems were taken offline, stays mounted nowhere, with the letter saved
// with its label (none, or none saved): a letter is never taken on a guess.
void LogMountedNowhere(std::string_view volumeName);

}  // namespace cv::volume
