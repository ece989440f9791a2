// Keys, IVs, encryption and decryption (and hashing through Encrypt).
#include <algorithm>
#include <cinttypes>

#include "cryptplugins/cvalgcapi/csp_context.h"
#include "cryptplugins/cvalgcapi/csp_errors.h"
#include "cryptplugins/cvalgcapi/plugin_log.h"
#include "cryptplugins/cvalgcapi/plugin_slots.h"
#include "cryptplugins/cvalgcapi/scoped_handles.h"
#include "platform/memory/locked_memory.h"

namespace cvalgcapi {
namespace {

using namespace cv::capi;

// Caps the closing calls' buffer. A block larger than 256 bytes gets a 256-byte span.
constexpr uint32_t kScratchBytes = 256;

// Hashes the raw key bytes with the row's key-hash algorithm, derives a key of context.algId from
// that hash, and then sets the context's mode on it. On failure the partly built key stays with
// the ScopedKey out-parameter.
uint32_t DeriveContextKey(CspContext& context, const void* key, uint32_t length, ScopedKey& out) {
    ScopedHash hash;
    if (uint32_t error = RetryWhileBusy([&] { return CreateHash(context.provider, context.keyHashAlgId, hash.out()); }))
        return error;
    const std::span<const uint8_t> bytes{static_cast<const uint8_t*>(key), length};
    if (uint32_t error = RetryWhileBusy([&] { return HashData(hash.get(), bytes); })) return error;
    if (uint32_t error =
            RetryWhileBusy([&] { return DeriveKey(context.provider, context.algId, hash.get(), out.out()); }))
        return error;
    // The mode value is passed as its four raw bytes.
    const std::span<const uint8_t> mode{reinterpret_cast<const uint8_t*>(&context.providerMode), sizeof(uint32_t)};
    return RetryWhileBusy([&] { return SetKeyParam(out.get(), kKpMode, mode); });
}

// Encrypts whole blocks in place, then a final call of no data, which takes
// the key back to its loaded IV for the next call.
uint32_t EncryptBlocks(CspContext& context, uint8_t* buffer, uint32_t length) {
    if (!context.key) return cv::win32::kInvalidHandle;
    uint32_t dataLength = length;
    if (uint32_t error = RetryWhileBusy([&] {
            // Encrypt writes dataLength, so the value is reset before each retry.
            dataLength = length;
            return Encrypt(context.key, false, {buffer, length}, dataLength);
        }))
        return error;
    uint8_t scratch[kScratchBytes];
    uint32_t closing = 0;
    const uint32_t error = RetryWhileBusy([&] {
        closing = 0;
        // A final call of no data (closing 0), given room for one block, for example 16 bytes for
        // AES.
        return Encrypt(context.key, true, {scratch, std::min(context.blockSize, kScratchBytes)}, closing);
    });
    // The closing call may write output derived from the key, so the scratch buffer is wiped.
    cv::mem::SecureWipe(scratch, sizeof scratch);
    return error;
}

uint32_t DecryptBlocks(CspContext& context, uint8_t* buffer, uint32_t length) {
    if (!context.key) return cv::win32::kInvalidHandle;
    uint32_t plainLength = 0;
    // Every failure counts, bad data included: a buffer the provider refused
    // is not plain text.
    if (uint32_t error = Decrypt(context.key, false, {buffer, length}, plainLength)) {
        CV_LOG(PluginLogger(), "after CryptDecrypt: Failed, error=%d\n", static_cast<int>(error));
        return error;
    }
    // The closing call fails on its zero padding by design; it only takes the
    // key back to its loaded IV.
    uint8_t scratch[kScratchBytes] = {};
    // The result is ignored, and the span is sized by length, not block size: length 512 gives a
    // 256-byte span.
    Decrypt(context.key, true, {scratch, std::min(length, kScratchBytes)}, plainLength);
    cv::mem::SecureWipe(scratch, sizeof scratch);
    return 0;
}

}  // namespace

CryptStatus CSPLoadKey(CryptPluginContext value, const void* key, uint32_t length) {
    CspContext* context = AsContext(value);
    // A null key is accepted only with length 0, which derives from the hash of no data.
    if (!context || (!key && length)) return CRYPT_INVALID;
    ScopedKey newKey;
    const uint32_t error = DeriveContextKey(*context, key, length, newKey);
    if (error) {
        CV_LOG(PluginLogger(), "CSPLoadKey [0x%" PRIxPTR "], [0x%" PRIxPTR "], %u returns error 0x%x\n", value,
               reinterpret_cast<uintptr_t>(key), length, error);
        return CSPMapError(error);
    }
    // The new key is derived before the old one is destroyed, so a failed load keeps the previous
    // key.
    if (context->key) DestroyKey(context->key);
    context->key = newKey.release();
    CV_LOG(PluginLogger(), "CSPLoadKey [0x%" PRIxPTR "], [0x%" PRIxPTR "], %u returns OK\n", value,
           reinterpret_cast<uintptr_t>(key), length);
    return CRYPT_OK;
}

CryptStatus CSPLoadIV(CryptPluginContext value, const void* iv, uint32_t length) {
    CspContext* context = AsContext(value);
    // The provider takes one block; a shorter buffer would be read past its end.
    if (!context || !context->key || !iv || length < context->blockSize) return CRYPT_INVALID;
    // Exactly one block is read, even from a longer buffer: of a 32-byte IV for a 16-byte block,
    // only the first 16 bytes are used.
    const std::span<const uint8_t> bytes{static_cast<const uint8_t*>(iv), context->blockSize};
    return CSPMapError(RetryWhileBusy([&] { return SetKeyParam(context->key, kKpIv, bytes); }));
}

CryptStatus CSPRetrieveIV(CryptPluginContext value, void* iv) {
    CspContext* context = AsContext(value);
    if (!context || !context->key || !iv) return CRYPT_INVALID;
    // Writes blockSize bytes, so iv must have room for one block.
    const std::span<uint8_t> out{static_cast<uint8_t*>(iv), context->blockSize};
    uint32_t length = 0;
    return CSPMapError(RetryWhileBusy([&] { return GetKeyParam(context->key, kKpIv, out, length); }));
}

CryptStatus CSPEncrypt(CryptPluginContext value, void* buffer, uint32_t length) {
    CspContext* context = AsContext(value);
    if (!context || (!buffer && length)) return CRYPT_INVALID;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t error = 0;
    // For hash contexts, Encrypt feeds data into the hash; the buffer is left unchanged.
    if (context->isHash) {
        // Length 0 does nothing: QueryContext finishes the hash.
        if (length) error = RetryWhileBusy([&] { return HashData(context->hash, {bytes, length}); });
    } else if (length % context->blockSize != 0) {
        error = cv::win32::kInvalidParameter;
    } else {
        error = EncryptBlocks(*context, bytes, length);
    }
    if (error) {
        CV_LOG(PluginLogger(), "CSPEncrypt [0x%" PRIxPTR "], [0x%" PRIxPTR "], %u returns error 0x%x\n", value,
               reinterpret_cast<uintptr_t>(buffer), length, error);
        return CSPMapError(error);
    }
    // Every sector of a mounted disk comes this way: a success is a tracing line.
    CV_TRACE(PluginLogger(), "CSPEncrypt [0x%" PRIxPTR "], [0x%" PRIxPTR "], %u returns OK\n", value,
             reinterpret_cast<uintptr_t>(buffer), length);
    return CRYPT_OK;
}

CryptStatus CSPDecrypt(CryptPluginContext value, void* buffer, uint32_t length) {
    CspContext* context = AsContext(value);
    // Hash contexts and partial blocks are rejected up front, before the key is checked.
    if (!context || context->isHash || (!buffer && length) || length % context->blockSize != 0) return CRYPT_INVALID;
    CV_TRACE(PluginLogger(), "before CryptDecrypt, blockSize=%d\n", static_cast<int>(context->blockSize));
    if (uint32_t error = DecryptBlocks(*context, static_cast<uint8_t*>(buffer), length)) return CSPMapError(error);
    CV_TRACE(PluginLogger(), "CSPDecrypt returns OK\n");
    return CRYPT_OK;
}

}  // namespace cvalgcapi
