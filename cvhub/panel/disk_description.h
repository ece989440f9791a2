#pragma once
// What the control panel shows of a mounted disk's algorithms: the driver's
// description of the disk (its data, key and hash algorithms) and the cipher
// host's name and key size of each.
#include <cstdint>
#include <optional>
#include <string>

#include "cvdrv/cvdrv_ioctl.h"

namespace cv::devio {
class DeviceHandle;
}

namespace cv::hub {

// The request record of the driver's description: all zero but the slot's
// letter code (67 + slot) as a little-endian u16 at its start.
cvdrv::CVDRV_DISK_INFO DiskDescriptionRequest(int slot);

// Asks the driver to describe the disk of `slot` (0 to 63). A Win32 error.
uint32_t QueryDiskDescription(devio::DeviceHandle& driver, int slot, cvdrv::CVDRV_DISK_INFO& out);

struct AlgorithmText {
    std::string name;
    uint32_t keyBits = 0;
};

struct DiskAlgorithms {
    std::optional<AlgorithmText> data;  // none: the cipher host cannot describe it
    std::optional<AlgorithmText> key;
    std::optional<AlgorithmText> hash;
};

// The cipher host's names of the described algorithms (ciphers in CBC mode,
// the hash without a mode); an algorithm it cannot describe is logged
// ("Crypt_QueryAlgoMode failed; cannot get crypt algo info on image") and
// left out.
DiskAlgorithms DescribeAlgorithms(const cvdrv::CVDRV_DISK_INFO& description);

}  // namespace cv::hub
