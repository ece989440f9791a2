#pragma once
// The driver's description of a mounted disk: the cipher host's GUIDs of its
// data, key and hash algorithms, and its header length.
#include <cstdint>

namespace cvdrv {
struct CVDRV_DISK_INFO;
}

namespace cv::volume {

struct DiskDescription {
    uint8_t dataAlgorithm[16] = {};
    uint8_t keyAlgorithm[16] = {};
    uint8_t hashAlgorithm[16] = {};
    uint32_t headerLength = 0;
};

// The request record: all zero but the slot's letter code (67 + slot) as a
// little-endian u16 at its start.
void BuildDiskDescriptionRequest(int slot, cvdrv::CVDRV_DISK_INFO& request);

// Asks the driver to describe the disk of `slot` (0 to 63). A Win32 error:
// ERROR_INVALID_HANDLE when the driver cannot be reached.
uint32_t QueryDiskDescription(int slot, DiskDescription& out);

}  // namespace cv::volume
