/*
 * Wraps a private OpenSSL library context in a singleton that is built on first use and caches
 * fetched digests and ciphers by name under a mutex. The free functions below forward to it.
 * Fetched objects stay owned by the cache and are freed only when the singleton is destroyed at
 * exit, so callers never free them.
 */
#include "platform/capi/openssl_context.h"

#include <openssl/provider.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <string>

namespace cv::capi {
namespace {

class Library {
public:
    // If either provider fails to load, its pointer stays null and later fetches of its algorithms
    // return null.
    Library() : ctx_(OSSL_LIB_CTX_new()) {
        if (ctx_) {
            default_ = OSSL_PROVIDER_load(ctx_, "default");
            legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        }
    }
    ~Library() {
        for (auto& [name, md] : digests_) EVP_MD_free(md);
        for (auto& [name, cipher] : ciphers_) EVP_CIPHER_free(cipher);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        if (default_) OSSL_PROVIDER_unload(default_);
        OSSL_LIB_CTX_free(ctx_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const EVP_MD* Digest(const char* name) {
        std::lock_guard lock(mutex_);
        // A failed fetch is cached as null too, so a missing algorithm is not fetched again.
        auto [it, fresh] = digests_.try_emplace(name, nullptr);
        if (fresh && ctx_) it->second = EVP_MD_fetch(ctx_, name, nullptr);
        return it->second;
    }
    const EVP_CIPHER* Cipher(const char* name) {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = ciphers_.try_emplace(name, nullptr);
        if (fresh && ctx_) it->second = EVP_CIPHER_fetch(ctx_, name, nullptr);
        return it->second;
    }
    // Fails when the context could not be created.
    bool Random(unsigned char* out, size_t length) { return ctx_ && RAND_bytes_ex(ctx_, out, length, 0) == 1; }

private:
    OSSL_LIB_CTX* ctx_;
    OSSL_PROVIDER* default_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, EVP_MD*> digests_;
    std::map<std::string, EVP_CIPHER*> ciphers_;
};

Library& TheLibrary() {
    // A function-local static is built once, on first use, even with concurrent callers.
    static Library library;
    return library;
}

}  // namespace

const EVP_MD* FetchDigest(const char* name) { return TheLibrary().Digest(name); }
const EVP_CIPHER* FetchCipher(const char* name) { return TheLibrary().Cipher(name); }
bool RandomBytes(unsigned char* out, size_t length) { return TheLibrary().Random(out, length); }

}  // namespace cv::capi
