// Creating, duplicating, describing and destroying contexts.
#include <cinttypes>
#include <cstring>
#include <new>

#include "cryptplugins/cvalgcapi/csp_context.h"
#include "cryptplugins/cvalgcapi/csp_errors.h"
#include "cryptplugins/cvalgcapi/plugin_log.h"
#include "cryptplugins/cvalgcapi/plugin_slots.h"
#include "cryptplugins/cvalgcapi/query_algo_mode.h"
#include "cryptplugins/cvalgcapi/scoped_handles.h"

namespace cvalgcapi {
namespace {

using namespace cv::capi;

// A context of the row on the provider, whose reference it takes over.
uint32_t BuildContext(const AlgorithmRow& row, ProviderHandle provider, uint32_t hostMode, CspContext*& out) {
    // The scoped owner releases the provider reference on every early return.
    ScopedProvider reference(provider);
    uint32_t providerMode = 0;
    // An unknown host mode is reported as invalid parameter and surfaces as CRYPT_INVALID.
    if (!CSPMapMode(hostMode, providerMode)) return cv::win32::kInvalidParameter;
    ScopedHash hash;
    if (row.isHash) {
        // Only hash rows get a hash object; cipher contexts keep a null hash.
        if (uint32_t error = RetryWhileBusy([&] { return CreateHash(provider, row.algId, hash.out()); })) return error;
    }
    CryptAlgoInfo info;
    // A nonzero return means failure. On success, info supplies the block size stored in the
    // context.
    if (CSPQueryAlgoModeEx(row, provider, hostMode, info)) return cv::win32::kInvalidParameter;
    out = new (std::nothrow)
        CspContext{reference.get(),  &row,     row.isHash, row.algId,     providerMode, nullptr, hash.get(),
                   row.keyHashAlgId, row.guid, hostMode,   info.blockSize};
    if (!out) return cv::win32::kNotEnoughMemory;
    // Ownership passes to the record only after allocation succeeds, so a failed allocation still
    // releases both handles.
    reference.release();
    hash.release();
    CV_LOG(PluginLogger(), "Native AlgId = %d, native mode = %d\n", static_cast<int>(row.algId),
           static_cast<int>(providerMode));
    return 0;
}

// *out is written only on success. The log names CSPCreateContext for duplicates as well.
CryptStatus Finish(uint32_t error, CspContext* context, uint32_t hostMode, CryptPluginContext* out) {
    const CryptStatus status = CSPMapError(error);
    const auto value = reinterpret_cast<uintptr_t>(context);
    if (status == CRYPT_OK) {
        *out = value;
        CV_LOG(PluginLogger(), "CSPCreateContext [0x%" PRIxPTR "], %u returns OK\n", value, hostMode);
    } else {
        CV_LOG(PluginLogger(), "CSPCreateContext [0x%" PRIxPTR "], %u returns %u\n", value, hostMode, status);
    }
    return status;
}

}  // namespace

CryptStatus CSPCreateContext(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode) {
    if (!out) return CRYPT_INVALID;
    const AlgorithmRow* row = nullptr;
    ProviderHandle provider = nullptr;
    CspContext* context = nullptr;
    uint32_t error = AcquireRowProvider(algorithm, row, provider);
    // The row and provider are only valid when the acquisition succeeded.
    if (!error) error = BuildContext(*row, provider, mode, context);
    return Finish(error, context, mode, out);
}

CryptStatus CSPDuplicateContext(CryptPluginContext source, CryptGuid algorithm, uint32_t mode,
                                CryptPluginContext* out) {
    CspContext* original = AsContext(source);
    if (!original || !out) return CRYPT_INVALID;
    // With the same GUID the original row is reused; otherwise the first table row for the GUID is
    // taken. Either way the new context is built on the original's provider.
    const AlgorithmRow* row = original->guid == algorithm ? original->row : FirstRow(algorithm);
    if (!row) return CRYPT_INVALID;
    CspContext* context = nullptr;
    // Takes an extra reference, which BuildContext then owns, releasing it if the build fails.
    uint32_t error = RetryWhileBusy([&] { return AddRef(original->provider); });
    if (!error) error = BuildContext(*row, original->provider, mode, context);
    return Finish(error, context, mode, out);
}

CryptStatus CSPDestroyContext(CryptPluginContext value) {
    CspContext* context = AsContext(value);
    if (!context) return CRYPT_INVALID;
    // Teardown order: key, hash, then the provider reference, and finally the record itself.
    if (context->key) DestroyKey(context->key);
    if (context->hash) DestroyHash(context->hash);
    Release(context->provider);
    delete context;
    return CRYPT_OK;
}

CryptStatus CSPQueryContext(CryptPluginContext value, CryptAlgoInfo* info) {
    CspContext* context = AsContext(value);
    if (!context || !info) return CRYPT_INVALID;
    // Algorithm and mode data are filled for every context, and hash contexts also get the digest.
    if (CSPQueryAlgoModeEx(*context->row, context->provider, context->hostMode, *info)) return CRYPT_INVALID;
    if (!context->isHash) return CRYPT_OK;
    uint32_t size = 0, length = 0;
    uint32_t error = RetryWhileBusy([&] {
        return GetHashParam(context->hash, kHpHashSize, {reinterpret_cast<uint8_t*>(&size), sizeof size}, length);
    });
    // The digest must fit hashValue; otherwise the error maps to CRYPT_FAILURE.
    if (!error && size > sizeof info->hashValue) error = cv::win32::kInsufficientBuffer;
    // Reading the value finishes the hash.
    if (!error)
        error = RetryWhileBusy([&] {
            return GetHashParam(context->hash, kHpHashVal, {info->hashValue, size}, length);
        });
    return CSPMapError(error);
}

}  // namespace cvalgcapi
