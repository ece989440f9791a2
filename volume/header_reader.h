#pragma once
// The reading side of the container header: the probe that finds a block's
// cipher and hash by trial, and the decoder that runs once they are known.
#include <cstdint>

#include "volume/header_keys.h"
#include "volume/image_header.h"

namespace cv::volume {

struct ProbeMatch {
    bool found = false;
    CryptGuid cipher{};
    CryptGuid hash{};
    uint32_t version = 0;
};

// Tries every cipher x hash pair of the list, cipher-major, until the body's
// check value decrypts to the cipher's GUID.
ProbeMatch TryDecryptMainBlock(const uint8_t* block, uint32_t blockLength, const CryptGuid* algorithms, uint32_t count,
                               KeyMaterial material);

// Decodes the whole block with the cipher and hash the probe found. Raises
// the header status on failure; reads nothing outside the block.
void Image_DecryptHeader(const uint8_t* block, uint32_t blockLength, KeyMaterial material, const CryptGuid& cipher,
                         const CryptGuid& hash, ImageHeader& out);

}  // namespace cv::volume
