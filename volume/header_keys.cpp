/*
 * Builds the salt for each region's key derivation and runs one keyed CBC pass over a region.
 * CryptRegion builds the salt with a label from HeaderKeyLabel, derives the key into the caller's
 * context, loads the IV and encrypts or decrypts in place.
 */
#include "volume/header_keys.h"

#include <cstring>

#include "cvcipher/crypt_api.h"
#include "volume/image_header.h"

namespace cv::volume {

std::string_view HeaderKeyLabel(HeaderKey key) {
    switch (key) {
        case HeaderKey::Body: return "Lid Vault Phase";
        case HeaderKey::MasterKeyIV: return "Ground seed XO mixture";
        case HeaderKey::MasterKey: return "Ground seed mixture";
        case HeaderKey::ScramblerIV: return "Whisker blend pass";
    }
    // Reached only for a value outside the enum; the label is then empty.
    return {};
}

size_t Image_BuildKdfSalt(const CryptGuid& hash, uint32_t keyMaterialLength, const CryptGuid& cipher, uint32_t keySize,
                          const uint8_t* diskId, std::string_view label, uint8_t (&out)[kMaxKdfSalt]) {
    std::memset(out, 0, sizeof(out));
    size_t at = 0;
    auto put = [&](const void* bytes, size_t n) {
        std::memcpy(out + at, bytes, n);
        at += n;
    };
    // The fields are copied as they lie in memory, so the salt holds both lengths in the host's
    // byte order.
    put(&keyMaterialLength, 4);
    put(&keySize, 4);
    put(&hash, 16);
    put(&cipher, 16);
    if (diskId != nullptr) put(diskId, 16);
    put(label.data(), label.size());
    // Example: the body key has no DiskID and a 15-byte label, so 4+4+16+16+15 = 55 bytes round up
    // to 56, and the zeroed buffer supplies the padding byte.
    return (at + 3) / 4 * 4;
}

RegionResult CryptRegion(CryptContextHandle context, const RegionKey& key, KeyMaterial material, const uint8_t* iv,
                         uint32_t ivLength, uint8_t* data, uint32_t length, Direction direction) {
    uint8_t salt[kMaxKdfSalt];
    size_t saltLength = Image_BuildKdfSalt(key.hash, material.length, key.cipher, key.keySize, key.diskId,
                                           HeaderKeyLabel(key.key), salt);
    CryptStatus status =
        Crypt_DeriveKey(context, key.hash, material.data, material.length, salt, static_cast<uint32_t>(saltLength));
    // The result names the first step that failed; no later step runs after a failure.
    if (status != CRYPT_OK) return {IMAGE_FIELD_DERIVE, status};
    status = Crypt_LoadIV(context, iv, ivLength);
    if (status != CRYPT_OK) return {IMAGE_FIELD_LOAD_IV, status};
    status =
        direction == Direction::Encrypt ? Crypt_Encrypt(context, data, length) : Crypt_Decrypt(context, data, length);
    if (status != CRYPT_OK) return {IMAGE_FIELD_DECRYPT, status};
    return {0, CRYPT_OK};
}

}  // namespace cv::volume
