#pragma once
// The header block of a mounted image, as the driver reads it through the
// mount service for the disk's owner: the source of a header backup taken
// while the disk stays mounted.
#include <cstdint>
#include <vector>

namespace cv::devio {
class DeviceHandle;
}

namespace cv::volume {

// The header block of the image mounted in driver slot `slot` (0 to 63). A
// Win32 error: 87 for a slot out of range, 122 for a header over 64 KiB, 13
// for a block of no backup size, else the driver's.
uint32_t CopyMountedImageHeader(devio::DeviceHandle& driver, int slot, std::vector<uint8_t>& block);
// The same over a connection of its own to "\\.\cvdrv".
uint32_t CopyMountedImageHeader(int slot, std::vector<uint8_t>& block);

}  // namespace cv::volume
