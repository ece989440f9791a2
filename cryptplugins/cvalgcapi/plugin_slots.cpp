// Identity, algorithm list and description, random data.
#include "cryptplugins/cvalgcapi/plugin_slots.h"

#include <algorithm>

#include "cryptplugins/cvalgcapi/algorithm_rows.h"
#include "cryptplugins/cvalgcapi/csp_errors.h"
#include "cryptplugins/cvalgcapi/cvalgcapi_guids.h"
#include "cryptplugins/cvalgcapi/query_algo_mode.h"
#include "cryptplugins/cvalgcapi/scoped_handles.h"

namespace cvalgcapi {

using namespace cv::capi;

CryptStatus CSPGetPluginGUID(CryptGuid* out) {
    if (!out) return CRYPT_INVALID;
    *out = CVALGCAPI_PLUGIN_GUID;
    return CRYPT_OK;
}

CryptStatus CSPQueryPluginProperties(uint32_t* out) {
    if (!out) return CRYPT_INVALID;
    *out = 0;
    return CRYPT_OK;
}

// Two-call protocol. A null list with *count == 0 receives the row count. A real list gets the
// first min(*count, rows) GUIDs, and *count is not updated. For example, count 3 against six rows
// copies rows 0 to 2.
CryptStatus CSPQueryAlgoList(CryptGuid* list, uint32_t* count) {
    if (!count) return CRYPT_INVALID;
    const auto rows = Rows();
    if (!list) {
        // A size query must pass a count of zero; a nonzero count with no list is refused.
        if (*count != 0) return CRYPT_INVALID;
        *count = static_cast<uint32_t>(rows.size());
        return CRYPT_OK;
    }
    const size_t copied = std::min<size_t>(*count, rows.size());
    for (size_t i = 0; i < copied; ++i) list[i] = rows[i].guid;
    return CRYPT_OK;
}

CryptStatus CSPQueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* info) {
    if (!info) return CRYPT_INVALID;
    const AlgorithmRow* row = nullptr;
    ScopedProvider provider;
    // A lookup error is mapped and returned without querying. Any provider handle already obtained
    // is released by the ScopedProvider.
    if (uint32_t error = AcquireRowProvider(algorithm, row, provider.out())) return CSPMapError(error);
    return CSPMapError(CSPQueryAlgoModeEx(*row, provider.get(), mode, *info));
}

CryptStatus CSPGetRandom(void* buffer, uint32_t length) {
    // A null buffer is accepted only with length 0; that still acquires a provider and asks it for
    // zero bytes.
    if (!buffer && length) return CRYPT_INVALID;
    ScopedProvider provider;
    // Both acquiring the verify context and generating are repeated while busy. A failure in
    // either goes through CSPMapError, and the provider is released on return.
    uint32_t error =
        RetryWhileBusy([&] { return AcquireVerifyContext(RandomProvider(), kProvRsaFull, provider.out()); });
    if (!error) {
        const std::span<uint8_t> out{static_cast<uint8_t*>(buffer), length};
        error = RetryWhileBusy([&] { return GenRandom(provider.get(), out); });
    }
    return CSPMapError(error);
}

void CSPEnd() {}

}  // namespace cvalgcapi
