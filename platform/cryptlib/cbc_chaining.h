#pragma once
// CBC chaining kept on our side of OpenSSL. Restarting OpenSSL's own chaining
// (EVP_CipherInit_ex with an IV) goes through OpenSSL 3's parameter machinery,
// far too slow once per sector. Instead each direction's context simply
// chains on from the last ciphertext block it saw, and the difference between
// that and the value the caller wants (a new IV, or where the other direction
// got to) is XORed into the first block: into the plaintext before
// encryption, into the plaintext after decryption. CBC is linear in the
// chaining value, so the result is exactly plain CBC.
#include <openssl/evp.h>

#include <cstdint>

namespace cv::cryptlib {

class CbcChaining {
public:
    explicit CbcChaining(uint32_t blockSize) : blockSize_(blockSize) {}

    // Both directions' OpenSSL contexts have just been keyed with a zero IV.
    void Keyed();
    // The next call, in either direction, starts from this IV.
    void Restart(const uint8_t* iv);
    // Around the in-place EVP_CipherUpdate of length bytes, whole blocks.
    void Before(bool encrypt, uint8_t* data, uint32_t length);
    void After(bool encrypt, uint8_t* data, uint32_t length);

private:
    void Fold(bool encrypt, uint8_t* block) const;
    void Follow(bool encrypt, const uint8_t* block);

    const uint32_t blockSize_;
    uint8_t chain_[EVP_MAX_IV_LENGTH] = {};    // where the next call starts
    uint8_t held_[2][EVP_MAX_IV_LENGTH] = {};  // where each direction's OpenSSL context is, by encrypt
    uint8_t lastIn_[EVP_MAX_IV_LENGTH] = {};   // a decryption's last ciphertext block, before it is overwritten
};

}  // namespace cv::cryptlib
