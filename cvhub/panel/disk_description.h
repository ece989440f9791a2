#pragma once
// What the control panel shows of a mounted disk's algorithms: the cipher
// host's name and key size of each algorithm the driver's description names.
#include <cstdint>
#include <optional>
#include <string>

#include "client/mount/disk_description.h"

namespace cv::hub {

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
DiskAlgorithms DescribeAlgorithms(const volume::DiskDescription& description);

}  // namespace cv::hub
