// Hash objects.
#include "platform/base/win32_errors.h"
#include "platform/capi/capi.h"
#include "platform/capi/objects.h"
#include "platform/capi/openssl_context.h"

namespace cv::capi {

// Gives a bad-algorithm error both when the provider does not list the id as a hash and when
// OpenSSL cannot fetch its digest. The object lives in locked memory.
uint32_t CreateHash(ProviderHandle provider, AlgId algorithm, HashHandle& out) {
    out = nullptr;
    if (!provider) return win32::kInvalidParameter;
    const AlgorithmSpec* desc = FindAlgorithm(*provider->desc, algorithm);
    if (!desc || desc->kind != AlgorithmKind::Hash) return kNteBadAlgId;
    const EVP_MD* md = FetchDigest(desc->digest);
    if (!md) return kNteBadAlgId;
    HashObject* hash = NewLocked<HashObject>(provider->desc, desc);
    if (!hash) return kNteNoMemory;
    hash->ctx = EVP_MD_CTX_new();
    // An initialisation failure is reported as out of memory too, and DestroyHash frees the
    // half-built object along with any context.
    if (!hash->ctx || EVP_DigestInit_ex2(hash->ctx, md, nullptr) != 1) {
        DestroyHash(hash);
        return kNteNoMemory;
    }
    out = hash;
    return 0;
}

uint32_t HashData(HashHandle hash, std::span<const uint8_t> data) {
    // A null pointer is accepted only together with an empty span.
    if (!hash || (!data.data() && !data.empty())) return win32::kInvalidParameter;
    // Once the value has been read in full or a key derived, the hash takes no more data.
    if (hash->finished) return kNteBadHashState;
    return EVP_DigestUpdate(hash->ctx, data.data(), data.size()) == 1 ? 0 : kNteFail;
}

uint32_t FinishHash(HashObject& hash) {
    // Repeated calls keep the first value, so reading the value twice gives the same bytes.
    if (hash.finished) return 0;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(hash.ctx, hash.value, &size) != 1) return kNteFail;
    hash.valueSize = size;
    hash.finished = true;
    return 0;
}

uint32_t GetHashParam(HashHandle hash, uint32_t param, std::span<uint8_t> out, uint32_t& length) {
    length = 0;
    if (!hash) return win32::kInvalidParameter;
    switch (param) {
        case kHpAlgId: return CopyParam(hash->algorithm->id, out, length);
        // Bits to bytes: SHA-1's 160 gives 20.
        case kHpHashSize: return CopyParam(hash->algorithm->enumBits / 8, out, length);
        case kHpHashVal: {
            // A size query or a short buffer leaves the hash open.
            const uint32_t hashBytes = hash->algorithm->enumBits / 8;
            // With an empty span this reports 20 for SHA-1 and returns 0; a 10-byte span gives
            // more data. Either way FinishHash is not reached.
            if (out.size() < hashBytes) return CopyParam(hash->value, hashBytes, out, length);
            if (uint32_t status = FinishHash(*hash)) return status;
            return CopyParam(hash->value, hash->valueSize, out, length);
        }
        default: return kNteBadType;
    }
}

uint32_t DestroyHash(HashHandle hash) {
    if (!hash) return win32::kInvalidParameter;
    EVP_MD_CTX_free(hash->ctx);
    DeleteLocked(hash);
    return 0;
}

}  // namespace cv::capi
