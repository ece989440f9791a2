#pragma once
// The four keys of a header block, each derived from the key material with
// its own salt, and the CBC pass that each protected region of the block gets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

enum class HeaderKey { Body, MasterKeyIV, MasterKey, ScramblerIV };

// The label mixed into each key's salt; stored headers depend on the exact text.
std::string_view HeaderKeyLabel(HeaderKey key);

struct KeyMaterial {
    const void* data;
    uint32_t length;
};

// 4 + 4 + 16 + 16 + 16 + the longest label (22), rounded up to 4.
inline constexpr size_t kMaxKdfSalt = 80;

// key-material length, key size, hash GUID, cipher GUID, DiskID (absent when
// null), label; zero-padded to a multiple of 4. Returns the salt length.
size_t Image_BuildKdfSalt(const CryptGuid& hash, uint32_t keyMaterialLength, const CryptGuid& cipher, uint32_t keySize,
                          const uint8_t* diskId, std::string_view label, uint8_t (&out)[kMaxKdfSalt]);

// How to key one region: its cipher and key size, the header's hash, and the
// DiskID (null for the body key).
struct RegionKey {
    HeaderKey key;
    CryptGuid cipher;
    uint32_t keySize;
    CryptGuid hash;
    const uint8_t* diskId;
};

// The step of a region pass that failed (0 when none), with the host's status.
struct RegionResult {
    int step;  // IMAGE_FIELD_DERIVE, IMAGE_FIELD_LOAD_IV or IMAGE_FIELD_DECRYPT (also for encryption)
    CryptStatus status;
};

enum class Direction { Encrypt, Decrypt };

// Derives the region's key into a fresh context, loads the IV and runs CBC
// over the bytes in place.
RegionResult CryptRegion(CryptContextHandle context, const RegionKey& key, KeyMaterial material, const uint8_t* iv,
                         uint32_t ivLength, uint8_t* data, uint32_t length, Direction direction);

}  // namespace cv::volume
