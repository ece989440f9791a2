#pragma once
// Partitions among the disks of the programs: whether a disk's name is a
// partition's volume name, and the label an encrypted partition had, kept
// for the partition list (HKLM main key, subkey "VolumeInfo").
#include <string_view>

namespace cv::volume {

// The first 11 characters are "\??\Volume{" or "\\?\Volume{", in any case.
bool IsVolumeGuidName(std::string_view name);

// Keeps the label of the partition mounted on the drive (index 0 to 23), or
// else of the volume itself, under the volume's GUID: the drive's letter
// ("B" without one) followed by the label. Failures are logged only (a user
// other than root may not write the machine settings).
void SaveVolumeLabel(std::string_view volumeName, int driveIndex);

}  // namespace cv::volume
