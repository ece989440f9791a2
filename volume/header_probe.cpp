#include <algorithm>
#include <cstring>

#include "volume/algo_info.h"
#include "volume/cipher_context.h"
#include "volume/header_layout.h"
#include "volume/header_reader.h"
#include "volume/locked_scratch.h"

namespace cv::volume {
namespace {

// The check value (the header cipher's GUID) and the version that follows it.
constexpr uint32_t kCheckLength = sizeof(CryptGuid) + sizeof(uint32_t);

bool IsHash(const CryptGuid& algorithm) {
    CryptAlgoInfo info{};
    return Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_NONE, &info) == CRYPT_OK;
}

}  // namespace

ProbeMatch TryDecryptMainBlock(const uint8_t* block, uint32_t blockLength, const CryptGuid* algorithms, uint32_t count,
                               KeyMaterial material) {
    ProbeMatch match;
    for (uint32_t c = 0; c < count && !match.found; ++c) {
        const CryptGuid& cipher = algorithms[c];
        CryptAlgoInfo info{};
        if (Crypt_QueryAlgoMode(cipher, CRYPT_MODE_CBC, &info) != CRYPT_OK || info.blockSize == 0) continue;
        // Only the check value is decrypted, so a trial costs one derivation.
        uint64_t trialLength = RoundUp(kCheckLength, info.blockSize);
        if (kHeaderIVLength + trialLength > blockLength) continue;
        cv::mem::LockedBuffer work = LockedScratch(trialLength);
        uint32_t ivLength = std::min<uint32_t>(info.ivSize, kHeaderIVLength);

        // A context takes one key: every trial gets a fresh one.
        CipherContext context;
        for (uint32_t h = 0; h < count; ++h) {
            const CryptGuid& hash = algorithms[h];
            if (!IsHash(hash)) continue;
            CryptStatus status = context.valid() ? context.Renew() : context.Create(cipher, CRYPT_MODE_CBC);
            if (status != CRYPT_OK) continue;
            std::memcpy(work.data(), block + kHeaderIVLength, trialLength);
            RegionResult result =
                CryptRegion(context.get(), {HeaderKey::Body, cipher, info.keySize, hash, nullptr}, material, block,
                            ivLength, work.data(), static_cast<uint32_t>(trialLength), Direction::Decrypt);
            if (result.step != 0 || std::memcmp(work.data(), &cipher, sizeof(cipher)) != 0) continue;
            match.found = true;
            match.cipher = cipher;
            match.hash = hash;
            std::memcpy(&match.version, work.data() + sizeof(CryptGuid), sizeof(match.version));
            break;
        }
    }
    return match;
}

}  // namespace cv::volume
