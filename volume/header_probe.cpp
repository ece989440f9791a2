/*
 * Finds the cipher and hash a header block was written under, by trial decryption. SelectHashes
 * filters the algorithm list down to its hashes once per load. TryDecryptMainBlock then walks each
 * cipher in CBC mode and, within it, every selected hash. For each pair it decrypts only the
 * block-rounded check value at the start of the body into the caller's `work` buffer and compares
 * it with the cipher's own GUID. The first pair that matches ends both loops and yields the
 * version stored right after the GUID.
 */
#include <algorithm>
#include <cstring>

#include "volume/algo_info.h"
#include "volume/cipher_context.h"
#include "volume/header_layout.h"
#include "volume/header_reader.h"

namespace cv::volume {
namespace {

// The check value (the header cipher's GUID) and the version that follows it.
constexpr uint32_t kCheckLength = sizeof(CryptGuid) + sizeof(uint32_t);

// An algorithm counts as a hash when the host reports its info in the no-cipher mode.
bool IsHash(const CryptGuid& algorithm) {
    CryptAlgoInfo info{};
    return Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_NONE, &info) == CRYPT_OK;
}

}  // namespace

uint32_t SelectHashes(const CryptGuid* algorithms, uint32_t count, CryptGuid* hashes) {
    uint32_t selected = 0;
    for (uint32_t h = 0; h < count; ++h) {
        // `hashes` needs room for up to `count` entries; a list with no hashes returns 0, and the
        // probe then has no pair to try.
        if (IsHash(algorithms[h])) hashes[selected++] = algorithms[h];
    }
    return selected;
}

ProbeMatch TryDecryptMainBlock(const uint8_t* block, uint32_t blockLength, uint8_t* work, const CryptGuid* algorithms,
                               uint32_t count, const CryptGuid* hashes, uint32_t hashCount, KeyMaterial material) {
    ProbeMatch match;
    for (uint32_t c = 0; c < count && !match.found; ++c) {
        const CryptGuid& cipher = algorithms[c];
        CryptAlgoInfo info{};
        // A cipher without a CBC mode, or one reporting a zero block size, is skipped rather than
        // tried.
        if (Crypt_QueryAlgoMode(cipher, CRYPT_MODE_CBC, &info) != CRYPT_OK || info.blockSize == 0) continue;
        // Only the check value is decrypted, so a trial costs one derivation.
        uint64_t trialLength = RoundUp(kCheckLength, info.blockSize);
        // For example, a 20-byte check value with 16-byte blocks rounds to 32, so the block must
        // hold the IV area plus 32 bytes.
        if (kHeaderIVLength + trialLength > blockLength) continue;
        // An IV longer than the header's IV area is cut to that area.
        uint32_t ivLength = std::min<uint32_t>(info.ivSize, kHeaderIVLength);

        // A context takes one key: every trial gets a fresh one.
        CipherContext context;
        for (uint32_t h = 0; h < hashCount; ++h) {
            const CryptGuid& hash = hashes[h];
            // The first hash creates the context and each later hash renews it, so every trial
            // starts from a context without a key.
            CryptStatus status = context.valid() ? context.Renew() : context.Create(cipher, CRYPT_MODE_CBC);
            if (status != CRYPT_OK) continue;
            // Decryption works in place and the previous trial overwrote `work`, so the ciphertext
            // is copied in again each time.
            std::memcpy(work, block + kHeaderIVLength, trialLength);
            RegionResult result =
                CryptRegion(context.get(), {HeaderKey::Body, cipher, info.keySize, hash, nullptr}, material, block,
                            ivLength, work, static_cast<uint32_t>(trialLength), Direction::Decrypt);
            // A nonzero step means the region failed, and a wrong key decrypts to bytes other than
            // the GUID; both move on to the next hash.
            if (result.step != 0 || std::memcmp(work, &cipher, sizeof(cipher)) != 0) continue;
            match.found = true;
            match.cipher = cipher;
            match.hash = hash;
            std::memcpy(&match.version, work + sizeof(CryptGuid), sizeof(match.version));
            break;
        }
    }
    return match;
}

}  // namespace cv::volume
