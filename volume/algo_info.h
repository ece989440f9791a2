#pragma once
// The lengths of a cipher in CBC mode, as the cipher host describes it.
#include <cstdint>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

struct AlgoLengths {
    uint32_t block = 0;
    uint32_t iv = 0;
    uint32_t key = 0;
};

// Crypt_QueryAlgoMode(algorithm, CBC); raises 1 when the host has no
// description, or one with a zero block size (nothing can be padded to it).
AlgoLengths GetAlgoInfo(const CryptGuid& algorithm);

// x rounded up to a multiple of b (b > 0).
constexpr uint64_t RoundUp(uint64_t x, uint64_t b) { return (x + b - 1) / b * b; }

}  // namespace cv::volume
