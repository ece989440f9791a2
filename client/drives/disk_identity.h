#pragma once
// Whether two names of disks name one disk: the same file for images
// (device and inode, so hard links, symbolic links and bind mounts are
// seen through), the same partition for volume names and device paths.
#include <string_view>

namespace cv::volume {

bool SameDisk(std::string_view a, std::string_view b);

// Whether the driver's name of the image ("\DosDevices\" and the path) fits
// its record field.
bool ImageNameFits(std::string_view path);

}  // namespace cv::volume
