/*
 * Turns a finished hash value into key bytes, with StretchesHash picking the case. For triple DES
 * and AES keys from a hash other than SHA-256, the value is widened to twice its length by hashing
 * it under two pads. Otherwise the leading bytes of the value are copied. Each intermediate buffer
 * is wiped before return.
 */
#include "platform/capi/key_derivation.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/capi/openssl_context.h"
#include "platform/memory/locked_memory.h"

namespace cv::capi {
namespace {

constexpr size_t kPadBytes = 64;

// Single DES never stretches, and neither does any key from SHA-256.
bool StretchesHash(const AlgorithmSpec& hashAlgorithm, const AlgorithmSpec& keyAlgorithm) {
    const bool sha2 = hashAlgorithm.id == kAlgSha256;
    switch (keyAlgorithm.id) {
        case kAlg3Des:
        case kAlg3Des112:
        case kAlgAes128:
        case kAlgAes192:
        case kAlgAes256: return !sha2;
        default: return false;
    }
}

// H(64 bytes of pad XOR value) into out.
bool HashPadded(const EVP_MD* md, uint8_t pad, std::span<const uint8_t> value, uint8_t* out) {
    uint8_t buffer[kPadBytes];
    std::memset(buffer, pad, sizeof buffer);
    // DeriveKeyBytes keeps value at most 64 bytes, so the XOR stays inside the buffer.
    for (size_t i = 0; i < value.size(); ++i) buffer[i] ^= value[i];
    unsigned int size = 0;
    const bool ok = EVP_Digest(buffer, sizeof buffer, out, &size, md, nullptr) == 1;
    mem::SecureWipe(buffer, sizeof buffer);
    return ok;
}

}  // namespace

uint32_t DeriveKeyBytes(const AlgorithmSpec& hashAlgorithm, std::span<const uint8_t> hashValue,
                        const AlgorithmSpec& keyAlgorithm, std::span<uint8_t> key) {
    if (!StretchesHash(hashAlgorithm, keyAlgorithm)) {
        // SHA-1's 20 bytes cover a DES key's 8; a hash shorter than the key gives a length error.
        if (hashValue.size() < key.size()) return kNteBadLen;
        std::memcpy(key.data(), hashValue.data(), key.size());
        return 0;
    }
    const EVP_MD* md = FetchDigest(hashAlgorithm.digest);
    const size_t hashSize = hashValue.size();
    // Stretching doubles the hash: SHA-1's 40 bytes cover AES-256's 32, and MD5's 32 cover
    // three-key triple DES's 24.
    if (!md || hashSize > kPadBytes || 2 * hashSize < key.size()) return kNteBadLen;
    uint8_t stretched[2 * EVP_MAX_MD_SIZE];
    uint32_t status = 0;
    // The second digest lands right after the first, so the key is the 0x36 digest followed by the
    // start of the 0x5C one.
    if (HashPadded(md, 0x36, hashValue, stretched) && HashPadded(md, 0x5C, hashValue, stretched + hashSize))
        std::memcpy(key.data(), stretched, key.size());
    else
        status = kNteFail;
    mem::SecureWipe(stretched, sizeof stretched);
    return status;
}

}  // namespace cv::capi
