#pragma once
// A cipher-host context owned by one scope: destroyed when the scope ends.
#include "cvcipher/crypt_api.h"

namespace cv::volume {

class CipherContext {
public:
    CipherContext() = default;
    ~CipherContext() { Reset(); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;

    CryptStatus Create(const CryptGuid& algorithm, uint32_t mode) {
        Reset();
        return Crypt_CreateContext(&handle_, algorithm, mode);
    }
    // Replaces this context by a fresh one of the same algorithm and mode.
    CryptStatus Renew() {
        CryptContextHandle fresh = 0;
        CryptStatus status = Crypt_DuplicateContext(handle_, &fresh);
        Reset();
        handle_ = status == CRYPT_OK ? fresh : 0;
        return status;
    }
    void Reset() {
        if (handle_ != 0) Crypt_DestroyContext(handle_);
        handle_ = 0;
    }
    bool valid() const { return handle_ != 0; }
    CryptContextHandle get() const { return handle_; }
    // Hands the context to a new owner.
    CryptContextHandle release() {
        CryptContextHandle handle = handle_;
        handle_ = 0;
        return handle;
    }

private:
    CryptContextHandle handle_ = 0;  // host handles start at 1
};

}  // namespace cv::volume
