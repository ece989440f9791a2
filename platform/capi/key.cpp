// Session keys: derivation from a hash, parameters, destruction.
#include <cstring>

#include "platform/base/win32_errors.h"
#include "platform/capi/capi.h"
#include "platform/capi/key_derivation.h"
#include "platform/capi/key_state.h"
#include "platform/capi/objects.h"
#include "platform/capi/openssl_context.h"

namespace cv::capi {

uint32_t DeriveKey(ProviderHandle provider, AlgId algorithm, HashHandle hash, KeyHandle& out) {
    out = nullptr;
    if (!provider || !hash) return win32::kInvalidParameter;
    const AlgorithmSpec* desc = FindAlgorithm(*provider->desc, algorithm);
    // Only the CBC name is checked for availability here; ECB and CFB ciphers are fetched when a
    // chain starts.
    if (!desc || desc->kind != AlgorithmKind::Cipher || !FetchCipher(desc->cbc)) return kNteBadAlgId;
    // Deriving finishes the hash, so it refuses further data afterwards.
    if (uint32_t status = FinishHash(*hash)) return status;

    KeyObject* key = NewLocked<KeyObject>(provider->desc, desc);
    if (!key) return kNteNoMemory;
    // keyBits counts DES parity bits, so DES derives 8 bytes and two-key triple DES 16.
    const uint32_t keyBytes = desc->keyBits / 8;
    const uint32_t status =
        DeriveKeyBytes(*hash->algorithm, {hash->value, hash->valueSize}, *desc, {key->cipherKey, keyBytes});
    if (status) {
        DestroyKey(key);
        return status;
    }
    // Repeats the derived bytes up to the OpenSSL key length. Two-key triple DES fills bytes 16 to
    // 23 from bytes 0 to 7, giving K1 K2 K1. In the other entries both lengths are equal, so the
    // loop does nothing.
    for (uint32_t i = keyBytes; i < desc->cipherKeyBytes; ++i) key->cipherKey[i] = key->cipherKey[i - keyBytes];
    out = key;
    return 0;
}

uint32_t SetKeyParam(KeyHandle key, uint32_t param, std::span<const uint8_t> value) {
    // A null value is refused for every parameter, even an unknown one.
    if (!key || !value.data()) return win32::kInvalidParameter;
    switch (param) {
        case kKpIv:
            // Only the first BlockBytes of a longer value are used.
            if (value.size() < key->BlockBytes()) return win32::kInvalidParameter;
            std::memcpy(key->iv, value.data(), key->BlockBytes());
            // The new IV takes effect on the next call, replacing the running chain.
            RestartChain(*key);
            return 0;
        case kKpMode: {
            uint32_t mode = 0;
            if (value.size() < sizeof mode) return win32::kInvalidParameter;
            std::memcpy(&mode, value.data(), sizeof mode);
            // The Microsoft providers offer no output feedback or ciphertext stealing.
            if (mode != kModeCbc && mode != kModeEcb && mode != kModeCfb) return kNteBadData;
            key->mode = mode;
            // A new mode means a different OpenSSL cipher, so the context is rebuilt rather than
            // only rewound.
            ResetCipher(*key);
            return 0;
        }
        default: return kNteBadType;
    }
}

uint32_t GetKeyParam(KeyHandle key, uint32_t param, std::span<uint8_t> out, uint32_t& length) {
    length = 0;
    if (!key) return win32::kInvalidParameter;
    switch (param) {
        // Gives the IV as set, not the point the chain has reached.
        case kKpIv: return CopyParam(key->iv, key->BlockBytes(), out, length);
        case kKpMode: return CopyParam(key->mode, out, length);
        case kKpAlgId: return CopyParam(key->algorithm->id, out, length);
        // Reports 64 for DES and 128 for two-key triple DES, parity included.
        case kKpKeyLen: return CopyParam(key->algorithm->keyBits, out, length);
        case kKpBlockLen: return CopyParam(key->algorithm->blockBits, out, length);
        default: return kNteBadType;
    }
}

uint32_t DestroyKey(KeyHandle key) {
    if (!key) return win32::kInvalidParameter;
    EVP_CIPHER_CTX_free(key->ctx);
    DeleteLocked(key);
    return 0;
}

}  // namespace cv::capi
