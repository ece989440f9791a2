/*
 * Runs a hash or HMAC over bytes fed in through Encrypt and keeps the finished value for Query. A
 * plain hash gets its OpenSSL digest context in Start, while an HMAC gets its MAC context only in
 * LoadKey. So md_ and mac_ are never both set, and Ready stays false for an HMAC until its key is
 * in. Add and Finish use whichever context is set, and finished_ shuts out further input.
 */
#include "platform/cryptlib/digest_context.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <cstring>

namespace cv::cryptlib {

DigestContext::DigestContext(const Algorithm& algo, const ProviderCatalog& catalog)
    : Context(algo, kModeNone), catalog_(catalog) {}

DigestContext::~DigestContext() {
    EVP_MD_CTX_free(md_);
    EVP_MAC_CTX_free(mac_);  // wipes the key
    OPENSSL_cleanse(value_, sizeof value_);
}

bool DigestContext::Start() {
    if (IsMac()) return true;  // started by LoadKey
    md_ = EVP_MD_CTX_new();
    return md_ != nullptr && EVP_DigestInit_ex2(md_, catalog_.Digest(algo_), nullptr) == 1;
}

Status DigestContext::LoadKey(const void* key, uint32_t length) {
    if (!IsMac()) return kErrorNotAvail;
    // A set mac_ means a key was already taken: a context keeps one key for its whole life.
    if (mac_ != nullptr) return kErrorInited;
    if (key == nullptr) return kErrorParam2;
    if (length < static_cast<uint32_t>(algo_.minKeySize) || length > static_cast<uint32_t>(algo_.maxKeySize)) {
        return kErrorParam3;
    }
    mac_ = EVP_MAC_CTX_new(catalog_.Hmac());
    if (mac_ == nullptr) return kErrorMemory;
    // This parameter tells HMAC which hash to run, by the algorithm's digest name.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(algo_.digestName), 0),
        OSSL_PARAM_END};
    if (EVP_MAC_init(mac_, static_cast<const unsigned char*>(key), length, params) != 1) {
        // Freed and cleared on failure, so Ready stays false and a later LoadKey may try again.
        EVP_MAC_CTX_free(mac_);
        mac_ = nullptr;
        return kErrorFailed;
    }
    keyLength_ = length;
    return kOk;
}

Status DigestContext::Encrypt(void* buffer, uint32_t length) {
    if (!Ready()) return kErrorNoKey;
    if (finished_) return kErrorComplete;
    // Length 0 is checked before the buffer, so Encrypt with a null buffer and length 0 finishes
    // the value.
    if (length == 0) return Finish();
    if (buffer == nullptr) return kErrorParam2;
    return Add(static_cast<const unsigned char*>(buffer), length);
}

Status DigestContext::Add(const unsigned char* data, uint32_t length) {
    const int ok = md_ != nullptr ? EVP_DigestUpdate(md_, data, length) : EVP_MAC_update(mac_, data, length);
    return ok == 1 ? kOk : kErrorFailed;
}

Status DigestContext::Finish() {
    size_t size = 0;
    int ok;
    if (md_ != nullptr) {
        unsigned int mdSize = 0;
        ok = EVP_DigestFinal_ex(md_, value_, &mdSize);
        size = mdSize;
    } else {
        ok = EVP_MAC_final(mac_, value_, &size, sizeof value_);
    }
    // The value counts only if its length equals the algorithm's blockSize, and finished_ is set
    // only then.
    if (ok != 1 || size != static_cast<size_t>(algo_.blockSize)) return kErrorFailed;
    finished_ = true;
    return kOk;
}

void DigestContext::Query(QueryInfo& info) const {
    DescribeAlgorithm(algo_, mode_, info);
    if (keyLength_ != 0) info.keySize = static_cast<int>(keyLength_);
    // value_ starts zeroed, so bytes past a value shorter than kMaxHashSize stay zero in
    // hashValue.
    if (finished_) std::memcpy(info.hashValue, value_, sizeof value_);
}

}  // namespace cv::cryptlib
