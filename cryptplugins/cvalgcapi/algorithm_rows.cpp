/*
 * Holds two fixed tables that map algorithm GUIDs to the providers serving them. CSPInitialize
 * selects one table once, according to whether the Enhanced provider can be acquired, and FirstRow
 * and AcquireRowProvider then search that shared selection. Until CSPInitialize runs, the
 * selection is empty, so every lookup fails.
 */
#include "cryptplugins/cvalgcapi/algorithm_rows.h"

#include "cryptplugins/cvalgcapi/csp_errors.h"
#include "cryptplugins/cvalgcapi/cvalgcapi_guids.h"
#include "cryptplugins/cvalgcapi/plugin_log.h"

namespace cvalgcapi {
namespace {

using namespace cv::capi;

// Order matters here: for each AES GUID the prototype provider name comes before the present name,
// so AcquireRowProvider tries the prototype first.
constexpr AlgorithmRow kEnhancedRows[] = {
    {kEnhancedProviderName, kProvRsaFull, CVALGCAPI_GUID_3DES, kAlg3Des, false, kAlgSha1},
    {kAesPrototypeProviderName, kProvRsaAes, CVALGCAPI_GUID_AES128, kAlgAes128, false, kAlgSha1},
    {kAesPrototypeProviderName, kProvRsaAes, CVALGCAPI_GUID_AES256, kAlgAes256, false, kAlgSha1},
    {kEnhancedProviderName, kProvRsaFull, CVALGCAPI_GUID_SHA1, kAlgSha1, true, kAlgSha1},
    {kAesProviderName, kProvRsaAes, CVALGCAPI_GUID_AES128, kAlgAes128, false, kAlgSha1},
    {kAesProviderName, kProvRsaAes, CVALGCAPI_GUID_AES256, kAlgAes256, false, kAlgSha1},
};

// Without Enhanced, only DES and SHA-1 are offered, both on the Base provider.
constexpr AlgorithmRow kBaseRows[] = {
    {kBaseProviderName, kProvRsaFull, CVALGCAPI_GUID_DES, kAlgDes, false, kAlgSha1},
    {kBaseProviderName, kProvRsaFull, CVALGCAPI_GUID_SHA1, kAlgSha1, true, kAlgSha1},
};

std::span<const AlgorithmRow> g_rows;
const char* g_randomProvider = kBaseProviderName;

// These two errors mean the provider or its type is absent on this machine; any other error stops
// the search.
bool ProviderMissing(uint32_t error) { return error == kNteKeysetNotDef || error == kNteProvTypeNoMatch; }

}  // namespace

void CSPInitialize() {
    ProviderHandle probe = nullptr;
    // Only a successful acquisition counts as Enhanced; the probe context is released at once.
    const bool enhanced =
        RetryWhileBusy([&] { return AcquireVerifyContext(kEnhancedProviderName, kProvRsaFull, probe); }) == 0;
    if (enhanced) Release(probe);
    g_rows = enhanced ? std::span<const AlgorithmRow>(kEnhancedRows) : std::span<const AlgorithmRow>(kBaseRows);
    g_randomProvider = enhanced ? kEnhancedProviderName : kBaseProviderName;
    CV_LOG(PluginLogger(), "CSPInitialize(%s, %d)\n", g_randomProvider, static_cast<int>(g_rows.size()));
}

std::span<const AlgorithmRow> Rows() { return g_rows; }
const char* RandomProvider() { return g_randomProvider; }

const AlgorithmRow* FirstRow(const CryptGuid& guid) {
    for (const AlgorithmRow& row : g_rows)
        if (row.guid == guid) return &row;
    return nullptr;
}

uint32_t AcquireRowProvider(const CryptGuid& guid, const AlgorithmRow*& row, ProviderHandle& provider) {
    row = nullptr;
    provider = nullptr;
    uint32_t error = cv::win32::kInvalidParameter;
    // The AES rows name the provider twice, under its old and its present name;
    // a row whose provider this machine lacks gives way to the next one.
    for (const AlgorithmRow& candidate : g_rows) {
        if (!(candidate.guid == guid)) continue;
        error =
            RetryWhileBusy([&] { return AcquireVerifyContext(candidate.provider, candidate.providerType, provider); });
        if (error == 0) {
            row = &candidate;
            return 0;
        }
        // For example, AES-128 on a machine lacking the prototype name fails with a
        // missing-provider error and falls through to the row with the present name. If that row
        // fails too, its error is the result.
        if (!ProviderMissing(error)) return error;
    }
    return error;
}

}  // namespace cvalgcapi
