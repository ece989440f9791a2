#pragma once
// The reading side of the container header: the probe that finds a block's
// cipher and hash by trial, and the decoder that runs once they are known.
#include <cstdint>

#include "volume/header_fields.h"
#include "volume/header_keys.h"
#include "volume/image_header.h"

namespace cv::volume {

struct ProbeMatch {
    bool found = false;
    CryptGuid cipher{};
    CryptGuid hash{};
    uint32_t version = 0;
};

// Both take `work`: the load's locked room of blockLength bytes, where each
// region is decrypted from a fresh copy of the block's bytes.

// Copies the hashes of the algorithm list to `hashes`, in list order; returns
// how many. Asked once per load, not once per cipher: each question makes
// the host search every plug-in's list.
uint32_t SelectHashes(const CryptGuid* algorithms, uint32_t count, CryptGuid* hashes);

// Tries every cipher of the list with every hash, cipher-major, until the
// body's check value decrypts to the cipher's GUID.
ProbeMatch TryDecryptMainBlock(const uint8_t* block, uint32_t blockLength, uint8_t* work, const CryptGuid* algorithms,
                               uint32_t count, const CryptGuid* hashes, uint32_t hashCount, KeyMaterial material);

// Where a key field of a decoded header lies in a block of blockLength bytes,
// checked as the decoder checks it before reading the field: raises base + 4
// for a length or position the header cannot hold, 3 for a field reaching
// past the block, 6 for a value longer than its slot.
HeaderField PlaceKeyField(const ImageHeader& decoded, uint32_t blockLength, const HeaderLayout& layout,
                          const KeyFieldSpec& field);

// Decodes the whole block with the cipher and hash the probe found. Raises
// the header status on failure; reads nothing outside the block.
void Image_DecryptHeader(const uint8_t* block, uint32_t blockLength, uint8_t* work, KeyMaterial material,
                         const CryptGuid& cipher, const CryptGuid& hash, ImageHeader& out);

}  // namespace cv::volume
