/*
 * Implements the operations shared by every CKey. The constructor asks the cipher host for the
 * base cipher's key, IV and block sizes in CBC mode. Encrypt and Decrypt both go through Crypt,
 * which fits the key and IV to those sizes with FittedBytes, loads them into a fresh cipher
 * context and works on the data in place. Once a context has been created, it is destroyed on
 * every path.
 */
#include "volume/keys/ckey.h"

#include "cvcipher/crypt_api.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/keys/key_mixing.h"
#include "volume/keys/secure_memory.h"

namespace cv::volume {
namespace {

// A key or IV at the cipher's length: the caller's own bytes when they fit,
// else a stretched copy in locked memory. Null when no memory could be had.
class FittedBytes {
public:
    // The caller's pointer is used unchanged when the length already matches. Otherwise the
    // stretched copy is held by copy_, so it lasts only as long as this object.
    FittedBytes(const void* bytes, uint32_t length, uint32_t wanted) : bytes_(bytes) {
        if (length == wanted) return;
        bytes_ = copy_.Allocate(wanted);
        if (bytes_ != nullptr) StretchBytes(bytes, length, copy_.data(), wanted);
    }
    const void* get() const { return bytes_; }

private:
    CSecureMemory copy_;
    const void* bytes_;
};

}  // namespace

CKey::CKey() : cipher_(GetBaseCryptAlgo()), hash_(GetBaseHashAlgo()) {
    CryptAlgoInfo info{};
    // If the query fails, the fields keep their default sizes.
    if (Crypt_QueryAlgoMode(cipher_, mode_, &info) == CRYPT_OK) {
        keyLength_ = info.keySize;
        ivLength_ = info.ivSize;
        blockSize_ = info.blockSize;
    }
}

uint32_t CKey::GetBlockSize() { return blockSize_; }

bool CKey::ReturnFalse() { return false; }

uint32_t CKey::FillRandom(void* buffer, uint32_t length) { return GetRandomBytes(buffer, length) == CRYPT_OK ? 0 : 1; }

uint32_t CKey::Encrypt(const void* key, uint32_t keyLength, const void* iv, uint32_t ivLength, void* data,
                       uint32_t dataLength) {
    return Crypt(true, key, keyLength, iv, ivLength, data, dataLength);
}

uint32_t CKey::Decrypt(const void* key, uint32_t keyLength, const void* iv, uint32_t ivLength, void* data,
                       uint32_t dataLength) {
    return Crypt(false, key, keyLength, iv, ivLength, data, dataLength);
}

uint32_t CKey::Crypt(bool encrypt, const void* key, uint32_t keyLength, const void* iv, uint32_t ivLength, void* data,
                     uint32_t dataLength) {
    // Nothing can be stretched from no bytes.
    if (key == nullptr || keyLength == 0 || iv == nullptr || ivLength == 0 || (data == nullptr && dataLength != 0)) {
        // A failing argument check returns 1 before any context exists.
        return 1;
    }
    const FittedBytes fittedKey(key, keyLength, keyLength_);
    const FittedBytes fittedIv(iv, ivLength, ivLength_);
    if (fittedKey.get() == nullptr || fittedIv.get() == nullptr) return 1;
    CryptContextHandle context = 0;
    if (Crypt_CreateContext(&context, cipher_, mode_) != CRYPT_OK) return 1;
    CryptStatus status = Crypt_LoadKey(context, fittedKey.get(), keyLength_);
    if (status == CRYPT_OK) status = Crypt_LoadIV(context, fittedIv.get(), ivLength_);
    if (status == CRYPT_OK) {
        status = encrypt ? Crypt_Encrypt(context, data, dataLength) : Crypt_Decrypt(context, data, dataLength);
    }
    // The context is destroyed even after a failed load or cipher call; the destroy call's own
    // status is not part of the result.
    Crypt_DestroyContext(context);
    return status;
}

}  // namespace cv::volume
