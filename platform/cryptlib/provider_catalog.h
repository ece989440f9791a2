#pragma once
// The OpenSSL side of the library: a private library context with the
// default and legacy providers, and the ciphers, digests and HMAC fetched
// from it once, so a context never fetches on the hot path. An algorithm whose
// provider is missing is simply absent.
#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <tuple>

#include "platform/cryptlib/algorithms.h"

namespace cv::cryptlib {

class ProviderCatalog {
public:
    // Unload releases the OpenSSL objects; there is deliberately no
    // destructor doing it, as OpenSSL may be gone by then at process exit.
    ProviderCatalog() = default;
    ProviderCatalog(const ProviderCatalog&) = delete;
    ProviderCatalog& operator=(const ProviderCatalog&) = delete;

    // False when not even the default provider loads.
    bool Load();
    void Unload();

    bool Offers(const Algorithm& algo, int mode) const;
    // The cipher for a key of this length in the mode: null when no variant
    // takes that length or its provider is missing.
    const EVP_CIPHER* Cipher(const Algorithm& algo, int mode, uint32_t keyLength) const;
    const EVP_MD* Digest(const Algorithm& algo) const;
    EVP_MAC* Hmac() const { return hmac_; }
    OSSL_LIB_CTX* context() const { return libctx_; }

private:
    using CipherKey = std::tuple<int, int, int>;  // algorithm, mode, variant index
    void FetchCiphers(const Algorithm& algo);

    OSSL_LIB_CTX* libctx_ = nullptr;
    OSSL_PROVIDER* defaultProvider_ = nullptr;
    OSSL_PROVIDER* legacyProvider_ = nullptr;
    std::map<CipherKey, EVP_CIPHER*> ciphers_;
    std::map<int, EVP_MD*> digests_;
    EVP_MAC* hmac_ = nullptr;
};

}  // namespace cv::cryptlib
