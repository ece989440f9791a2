#pragma once
// A header block with its body in the clear. The body is the only region the
// probe must see through; with it decrypted, tests and the fields fuzz target
// change the decoded fields directly and encrypt the body again as the writer
// would.
#include <cstddef>
#include <cstdint>

#include "volume/algo_info.h"
#include "volume/cipher_context.h"
#include "volume/header_error.h"
#include "volume/header_keys.h"
#include "volume/header_layout.h"

namespace cv::volume::testing {

// Runs the body's CBC pass over the block in place, keyed as the writer keys
// it (K_H from the key material with the cipher and hash). False when the
// block is shorter than its body or the cipher host refuses a step.
inline bool CryptBody(uint8_t* block, size_t length, const CryptGuid& cipher, const CryptGuid& hash,
                      KeyMaterial material, Direction direction) {
    AlgoLengths lengths;
    try {
        lengths = GetAlgoInfo(cipher);
    } catch (const HeaderError&) {
        return false;
    }
    const uint32_t bodyLength = BodyLength(lengths);
    if (length < kHeaderIVLength + bodyLength || lengths.iv > kHeaderIVLength) return false;
    CipherContext context;
    if (context.Create(cipher, CRYPT_MODE_CBC) != CRYPT_OK) return false;
    const RegionResult result =
        CryptRegion(context.get(), {HeaderKey::Body, cipher, lengths.key, hash, nullptr}, material, block, lengths.iv,
                    block + kHeaderIVLength, bodyLength, direction);
    return result.step == 0;
}

}  // namespace cv::volume::testing
