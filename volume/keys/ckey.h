#pragma once
// CKey: a key object that knows the default cipher (CBC) and hash of the
// machine settings and offers hashing, random data and encryption with a
// key and IV stretched to the cipher's sizes. Its virtual operations keep
// this slot order; those a kind of key supplies are pure here. Objects live
// on the heap and are freed by their virtual destructor.
#include <cstdint>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

class CKey {
public:
    // The cipher and hash of the base settings; their sizes from the cipher
    // host, or 16, 8 and 1 when it does not describe the cipher.
    CKey();
    virtual ~CKey() = default;                                                                              // slot 0
    virtual uint32_t GetBlockSize();                                                                        // slot 1
    virtual uint32_t GetHash(const void* random, uint32_t randomSize, void* hash, uint32_t* hashSize) = 0;  // 2
    virtual uint32_t Load() = 0;                                                                            // slot 3
    virtual uint32_t Save(const void* data, uint32_t length) = 0;                                           // slot 4
    virtual bool Exists() = 0;                                                                              // slot 5
    virtual const uint8_t* GetKeyData() = 0;                                                                // slot 6
    virtual uint32_t GetKeySize() = 0;                                                                      // slot 7
    virtual bool ReturnFalse();                                                                             // slot 8
    // 0 when the default plug-in gave random bytes, else 1.
    virtual uint32_t FillRandom(void* buffer, uint32_t length);  // slot 9
    // In place with the cipher in CBC; a key or IV of another length than
    // the cipher's is stretched to it; zero lengths are refused with 1. The
    // first failing cipher-host status, or 0.
    virtual uint32_t Encrypt(const void* key, uint32_t keyLength, const void* iv, uint32_t ivLength, void* data,
                             uint32_t dataLength);  // slot 10
    virtual uint32_t Decrypt(const void* key, uint32_t keyLength, const void* iv, uint32_t ivLength, void* data,
                             uint32_t dataLength);  // slot 11

    const CryptGuid& cipher() const { return cipher_; }
    const CryptGuid& hash() const { return hash_; }
    uint32_t keyLength() const { return keyLength_; }
    uint32_t ivLength() const { return ivLength_; }

    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;

private:
    uint32_t Crypt(bool encrypt, const void* key, uint32_t keyLength, const void* iv, uint32_t ivLength, void* data,
                   uint32_t dataLength);

    CryptGuid cipher_{};
    uint32_t mode_ = CRYPT_MODE_CBC;
    CryptGuid hash_{};
    uint32_t keyLength_ = 16;
    uint32_t ivLength_ = 8;
    uint32_t blockSize_ = 1;
};

}  // namespace cv::volume
