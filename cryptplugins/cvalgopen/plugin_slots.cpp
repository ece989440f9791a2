/*
 * Implements the plug-in table's slots over the cryptlib library. GUIDs become library algorithm
 * numbers through the row table, host modes pass through CrlbMapMode, and library statuses come
 * back through CrlbMapStatus. A plug-in context is the library handle itself, so nothing per
 * context is stored here, and ToHandle narrows the context on each call. Only GUIDs, modes and
 * some out-pointers are checked here; keys, buffers and lengths go to the library, and its refusal
 * is mapped.
 */
#include "cryptplugins/cvalgopen/plugin_slots.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "cryptplugins/cvalgopen/algorithm_rows.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cryptplugins/cvalgopen/status_map.h"
#include "platform/cryptlib/cryptlib.h"

namespace cvalgopen {
namespace {

namespace crl = cv::cryptlib;

// These are the library modes tried, in this order, when probing whether an algorithm is offered
// at all; one success is enough.
constexpr int kProbeModes[] = {0, 1, 2, 3, 4, 5, 100};

// The plug-in context is the library handle itself; a value no handle can
// have reaches the library as an invalid handle.
crl::Handle ToHandle(CryptPluginContext context) {
    // Example: context 4000 passes as handle 4000, while a context with all bits set exceeds
    // INT_MAX and becomes -1.
    return context > static_cast<CryptPluginContext>(INT_MAX) ? -1 : static_cast<crl::Handle>(context);
}

bool IsHostMode(int mode) {
    int unused;
    // A negative library mode would wrap to a huge uint32_t, so it is refused before CrlbMapMode
    // sees it; FillAlgoInfo then leaves info->mode unchanged.
    return mode >= 0 && CrlbMapMode(static_cast<uint32_t>(mode), &unused);
}

void FillAlgoInfo(const crl::QueryInfo& record, const char* namePrefix, CryptAlgoInfo* info) {
    NumberToGuid(record.algorithm, &info->algorithm);  // left as it was for a number without a row
    if (IsHostMode(record.mode)) info->mode = static_cast<uint32_t>(record.mode);
    // snprintf truncates to the field size and always terminates, so an overlong library name is
    // cut rather than overrunning the host struct.
    std::snprintf(info->algorithmName, sizeof info->algorithmName, "%s%s", namePrefix, record.algorithmName);
    std::snprintf(info->modeName, sizeof info->modeName, "%s", record.modeName);
    info->blockSize = static_cast<uint32_t>(record.blockSize);
    info->minKeySize = static_cast<uint32_t>(record.minKeySize);
    info->keySize = static_cast<uint32_t>(record.keySize);
    info->maxKeySize = static_cast<uint32_t>(record.maxKeySize);
    info->minIVSize = static_cast<uint32_t>(record.minIVSize);
    info->ivSize = static_cast<uint32_t>(record.ivSize);
    info->maxIVSize = static_cast<uint32_t>(record.maxIVSize);
    static_assert(sizeof info->hashValue == sizeof record.hashValue);
    std::memcpy(info->hashValue, record.hashValue, sizeof info->hashValue);
}

bool LibraryOffers(int number) {
    for (int mode : kProbeModes) {
        if (crl::QueryAlgoMode(number, mode, nullptr) == crl::kOk) return true;
    }
    return false;
}

}  // namespace

CryptStatus CrlbGetPluginGUID(CryptGuid* out) {
    if (out == nullptr) return CRYPT_INVALID;
    *out = CVALGOPEN_PLUGIN_GUID;
    return CRYPT_OK;
}

CryptStatus CrlbQueryPluginProperties(uint32_t* out) {
    if (out == nullptr) return CRYPT_INVALID;
    *out = 0;
    return CRYPT_OK;
}

// Probed afresh on every call, so the list follows what the library offers.
CryptStatus CrlbQueryAlgoList(CryptGuid* list, uint32_t* count) {
    // The list is built before list is checked, so even a size query runs the full probe: 30 rows
    // times up to 7 modes.
    if (count == nullptr) return CRYPT_INVALID;
    CryptGuid listed[kAlgorithmRowCount];
    uint32_t total = 0;
    for (const auto& row : kAlgorithmRows) {
        if (LibraryOffers(row.number)) listed[total++] = row.guid;
    }
    if (list == nullptr) {
        // A size query must pass *count as 0; a null list with any other count is refused.
        if (*count != 0) return CRYPT_INVALID;
        *count = total;
        return CRYPT_OK;
    }
    // Example: room for 5 with 12 offered copies 5 GUIDs, still reports 12, and returns CRYPT_OK.
    const uint32_t copied = *count < total ? *count : total;
    std::memcpy(list, listed, copied * sizeof(CryptGuid));
    *count = total;  // the number listed, so a caller with too small a list learns the size it needs
    return CRYPT_OK;
}

CryptStatus CrlbQueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* info) {
    int number;
    int libraryMode;
    // All three checks run before the library is called, and each failure gives the same
    // CRYPT_INVALID.
    if (!GuidToNumber(algorithm, &number) || !CrlbMapMode(mode, &libraryMode) || info == nullptr) {
        return CRYPT_INVALID;
    }
    crl::QueryInfo record;
    if (crl::Status status = crl::QueryAlgoMode(number, libraryMode, &record); status != crl::kOk) {
        return CrlbMapStatus(status);
    }
    FillAlgoInfo(record, "CRLB:", info);
    return CRYPT_OK;
}

CryptStatus CrlbCreateContext(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode) {
    int number;
    int libraryMode;
    if (out == nullptr || !GuidToNumber(algorithm, &number) || !CrlbMapMode(mode, &libraryMode)) {
        return CRYPT_INVALID;
    }
    crl::Handle handle;
    const crl::Status status = crl::CreateContext(&handle, number, libraryMode);
    // *out is written only on success, so a failed create leaves the caller's value as it was.
    if (status == crl::kOk) *out = static_cast<CryptPluginContext>(handle);
    return CrlbMapStatus(status);
}

CryptStatus CrlbDestroyContext(CryptPluginContext context) {
    // This slot and those below forward directly: null buffers, lengths and unknown handles are
    // judged by the library, and its status is mapped.
    return CrlbMapStatus(crl::DestroyContext(ToHandle(context)));
}

CryptStatus CrlbQueryContext(CryptPluginContext context, CryptAlgoInfo* info) {
    if (info == nullptr) return CRYPT_INVALID;
    crl::QueryInfo record;
    if (crl::Status status = crl::QueryContext(ToHandle(context), &record); status != crl::kOk) {
        return CrlbMapStatus(status);
    }
    FillAlgoInfo(record, "", info);
    return CRYPT_OK;
}

CryptStatus CrlbLoadKey(CryptPluginContext context, const void* key, uint32_t length) {
    return CrlbMapStatus(crl::LoadKey(ToHandle(context), key, length));
}

CryptStatus CrlbLoadIV(CryptPluginContext context, const void* iv, uint32_t length) {
    return CrlbMapStatus(crl::LoadIV(ToHandle(context), iv, length));
}

CryptStatus CrlbRetrieveIV(CryptPluginContext context, void* iv) {
    return CrlbMapStatus(crl::RetrieveIV(ToHandle(context), iv));
}

CryptStatus CrlbEncrypt(CryptPluginContext context, void* buffer, uint32_t length) {
    return CrlbMapStatus(crl::Encrypt(ToHandle(context), buffer, length));
}

CryptStatus CrlbDecrypt(CryptPluginContext context, void* buffer, uint32_t length) {
    return CrlbMapStatus(crl::Decrypt(ToHandle(context), buffer, length));
}

CryptStatus CrlbGetRandom(void* buffer, uint32_t length) { return CrlbMapStatus(crl::GetRandom(buffer, length)); }

void CrlbEnd() { crl::End(); }

}  // namespace cvalgopen
