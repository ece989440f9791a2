#pragma once
// CryptDeriveKey's documented rule for turning a hash value into key bytes.
#include <cstdint>
#include <span>

#include "platform/capi/catalogue.h"

namespace cv::capi {

// Fills key (the key algorithm's length) from a finished hash value. For a
// triple-DES or AES key from a hash outside the SHA-2 family the hash is
// stretched: H(0x36 x 64 XOR value) || H(0x5C x 64 XOR value), truncated;
// otherwise the key is the first bytes of the value. 0 or an NTE_* error.
uint32_t DeriveKeyBytes(const AlgorithmSpec& hashAlgorithm, std::span<const uint8_t> hashValue,
                        const AlgorithmSpec& keyAlgorithm, std::span<uint8_t> key);

}  // namespace cv::capi
