/*
 * Keeps the CBC chaining value outside OpenSSL, in chain_, while held_ tracks where each
 * direction's OpenSSL context actually is. Before and After wrap each in-place update: XORing
 * chain_ ^ held into the first block turns OpenSSL's chaining into the wanted one, and Follow then
 * records the last ciphertext block as both values. Keyed zeroes held_ to match the zero IV each
 * context is keyed with.
 */
#include "platform/cryptlib/cbc_chaining.h"

#include <cstring>

namespace cv::cryptlib {

void CbcChaining::Keyed() { std::memset(held_, 0, sizeof held_); }

void CbcChaining::Restart(const uint8_t* iv) { std::memcpy(chain_, iv, blockSize_); }

void CbcChaining::Fold(bool encrypt, uint8_t* block) const {
    const uint8_t* held = held_[encrypt];
    for (uint32_t i = 0; i < blockSize_; ++i) block[i] ^= chain_[i] ^ held[i];
}

void CbcChaining::Follow(bool encrypt, const uint8_t* block) {
    std::memcpy(chain_, block, blockSize_);
    std::memcpy(held_[encrypt], block, blockSize_);
}

void CbcChaining::Before(bool encrypt, uint8_t* data, uint32_t length) {
    if (length == 0) return;
    if (encrypt) {
        Fold(true, data);
    } else {
        // Decryption runs in place, so the last ciphertext block, the next chaining value, is
        // saved before OpenSSL overwrites it.
        std::memcpy(lastIn_, data + length - blockSize_, blockSize_);
    }
}

void CbcChaining::After(bool encrypt, uint8_t* data, uint32_t length) {
    if (length == 0) return;
    if (encrypt) {
        Follow(true, data + length - blockSize_);
    } else {
        Fold(false, data);
        Follow(false, lastIn_);
    }
}

}  // namespace cv::cryptlib
