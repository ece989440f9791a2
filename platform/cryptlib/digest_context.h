#pragma once
// A hash or HMAC context: Encrypt adds bytes, Encrypt with length 0 finishes,
// and Query then reports the value. An HMAC needs its key first.
#include <openssl/evp.h>

#include "platform/cryptlib/context.h"
#include "platform/cryptlib/provider_catalog.h"

namespace cv::cryptlib {

class DigestContext final : public Context {
public:
    DigestContext(const Algorithm& algo, const ProviderCatalog& catalog);
    ~DigestContext() override;

    // Prepares a plain hash; false when OpenSSL cannot start it.
    bool Start();

    Status LoadKey(const void* key, uint32_t length) override;
    Status Encrypt(void* buffer, uint32_t length) override;
    Status Decrypt(void*, uint32_t) override { return kErrorNotAvail; }
    void Query(QueryInfo& info) const override;

private:
    bool IsMac() const { return algo_.kind == AlgoKind::Mac; }
    bool Ready() const { return md_ != nullptr || mac_ != nullptr; }
    Status Add(const unsigned char* data, uint32_t length);
    Status Finish();

    const ProviderCatalog& catalog_;
    EVP_MD_CTX* md_ = nullptr;
    EVP_MAC_CTX* mac_ = nullptr;
    uint32_t keyLength_ = 0;
    bool finished_ = false;
    uint8_t value_[kMaxHashSize] = {};
};

}  // namespace cv::cryptlib
