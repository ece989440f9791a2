#pragma once
// A block or stream cipher context over EVP. It keeps one OpenSSL context per
// direction, keyed once at LoadKey, so the per-sector path never re-keys or
// re-creates anything and AES runs on OpenSSL's hardware path. A new IV in
// CBC costs no OpenSSL call at all (cbc_chaining.h); in CFB and OFB, whose
// chaining cannot be corrected from outside, it restarts OpenSSL's chaining.
#include <openssl/evp.h>

#include "platform/cryptlib/cbc_chaining.h"
#include "platform/cryptlib/context.h"
#include "platform/cryptlib/provider_catalog.h"

namespace cv::cryptlib {

class CipherContext final : public Context {
public:
    CipherContext(const Algorithm& algo, int mode, const ProviderCatalog& catalog);
    ~CipherContext() override;

    Status LoadKey(const void* key, uint32_t length) override;
    Status LoadIV(const void* iv, uint32_t length) override;
    Status RetrieveIV(void* iv) override;
    Status Encrypt(void* buffer, uint32_t length) override { return Run(true, buffer, length); }
    Status Decrypt(void* buffer, uint32_t length) override { return Run(false, buffer, length); }
    void Query(QueryInfo& info) const override;

private:
    enum Direction { kDecrypt = 0, kEncrypt = 1, kNone = 2 };

    Status Run(bool encrypt, void* buffer, uint32_t length);
    Status KeyDirection(EVP_CIPHER_CTX*& ctx, const EVP_CIPHER* cipher, int enc, const void* key, uint32_t length);
    Status StartChaining(Direction direction);
    void FreeContexts();

    const ProviderCatalog& catalog_;
    // A stream cipher has one keystream for both directions, so both point
    // at the same OpenSSL context.
    EVP_CIPHER_CTX* ctx_[2] = {nullptr, nullptr};
    uint32_t keyLength_ = 0;
    uint8_t iv_[EVP_MAX_IV_LENGTH] = {};
    bool ivLoaded_ = false;
    CbcChaining cbc_;
    // CFB and OFB only: the loaded IV still has to reach that direction's
    // context, and the direction that ran last.
    bool ivPending_[2] = {false, false};
    Direction lastDirection_ = kNone;
};

}  // namespace cv::cryptlib
