/*
 * Builds the catalogue once. Load makes a private OpenSSL library context and loads the default
 * provider, which is required, and the legacy provider, which is optional. It then fetches HMAC
 * and, for each algorithm, either its digest or one cipher per mode and variant. Offers, Cipher
 * and Digest only look in these maps. Unload frees the fetched objects before the providers, and
 * Load calls it first, so loading twice leaves nothing behind.
 */
#include "platform/cryptlib/provider_catalog.h"

#include <openssl/provider.h>

namespace cv::cryptlib {
namespace {

constexpr int kCipherModes[] = {kModeStream, kModeEcb, kModeCbc, kModeCfb, kModeOfb};

// A variant with a fixed keyLength takes only that length, and one with 0 takes any length in the
// algorithm's range. E.g. a variant fixed at 24 refuses 16, while a 0 variant of an algorithm
// ranging from 5 to 16 takes 10.
bool VariantTakes(const CipherVariant& variant, const Algorithm& algo, uint32_t keyLength) {
    if (variant.keyLength != 0) return variant.keyLength == keyLength;
    return keyLength >= static_cast<uint32_t>(algo.minKeySize) && keyLength <= static_cast<uint32_t>(algo.maxKeySize);
}

}  // namespace

bool ProviderCatalog::Load() {
    Unload();
    libctx_ = OSSL_LIB_CTX_new();
    if (libctx_ == nullptr) return false;
    defaultProvider_ = OSSL_PROVIDER_load(libctx_, "default");
    if (defaultProvider_ == nullptr) {
        // Frees the library context made above and leaves every pointer null.
        Unload();
        return false;
    }
    // DES, CAST, RC2, RC4, Blowfish, SEED and MD4 live here; without it
    // those are not offered.
    legacyProvider_ = OSSL_PROVIDER_load(libctx_, "legacy");
    hmac_ = EVP_MAC_fetch(libctx_, "HMAC", nullptr);
    for (const auto& algo : AllAlgorithms()) {
        if (algo.digestName != nullptr) {
            if (EVP_MD* md = EVP_MD_fetch(libctx_, algo.digestName, nullptr)) digests_[algo.number] = md;
        } else {
            FetchCiphers(algo);
        }
    }
    return true;
}

void ProviderCatalog::FetchCiphers(const Algorithm& algo) {
    for (int mode : kCipherModes) {
        if (!KindSupportsMode(algo.kind, mode)) continue;
        // Up to three variants, stopping at the first one without a prefix; a name the providers
        // lack is simply not stored.
        for (int v = 0; v < 3 && algo.variants[v].prefix != nullptr; ++v) {
            char name[32];
            CipherName(algo.variants[v], mode, name);
            if (EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx_, name, nullptr)) {
                ciphers_[{algo.number, mode, v}] = cipher;
            }
        }
    }
}

void ProviderCatalog::Unload() {
    for (auto& [key, cipher] : ciphers_) EVP_CIPHER_free(cipher);
    ciphers_.clear();
    for (auto& [number, md] : digests_) EVP_MD_free(md);
    digests_.clear();
    EVP_MAC_free(hmac_);
    hmac_ = nullptr;
    // Ciphers, digests and the MAC are freed before the providers and the library context they
    // came from.
    if (legacyProvider_ != nullptr) OSSL_PROVIDER_unload(legacyProvider_);
    if (defaultProvider_ != nullptr) OSSL_PROVIDER_unload(defaultProvider_);
    // Reset so a second Unload, such as the one Load runs first, does nothing.
    legacyProvider_ = defaultProvider_ = nullptr;
    OSSL_LIB_CTX_free(libctx_);
    libctx_ = nullptr;
}

bool ProviderCatalog::Offers(const Algorithm& algo, int mode) const {
    if (!KindSupportsMode(algo.kind, mode)) return false;
    switch (algo.kind) {
        case AlgoKind::Hash: return Digest(algo) != nullptr;
        // An HMAC needs both the HMAC algorithm and the digest of its hash.
        case AlgoKind::Mac: return hmac_ != nullptr && Digest(algo) != nullptr;
        case AlgoKind::BlockCipher:
        case AlgoKind::StreamCipher:
            for (int v = 0; v < 3 && algo.variants[v].prefix != nullptr; ++v) {
                if (ciphers_.contains({algo.number, mode, v})) return true;
            }
            return false;
    }
    return false;
}

const EVP_CIPHER* ProviderCatalog::Cipher(const Algorithm& algo, int mode, uint32_t keyLength) const {
    for (int v = 0; v < 3 && algo.variants[v].prefix != nullptr; ++v) {
        // The first variant that takes the length decides: if it was not fetched for this mode,
        // the result is null and later variants are not tried.
        if (!VariantTakes(algo.variants[v], algo, keyLength)) continue;
        auto it = ciphers_.find({algo.number, mode, v});
        return it == ciphers_.end() ? nullptr : it->second;
    }
    return nullptr;
}

const EVP_MD* ProviderCatalog::Digest(const Algorithm& algo) const {
    auto it = digests_.find(algo.number);
    return it == digests_.end() ? nullptr : it->second;
}

}  // namespace cv::cryptlib
