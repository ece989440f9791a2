#pragma once
// The plug-in's algorithm rows: which provider serves each algorithm GUID.
// Built once by CryptPluginEntry from the providers the machine has.
#include <span>

#include "cvcipher/crypt_types.h"
#include "platform/capi/capi.h"

namespace cvalgcapi {

struct AlgorithmRow {
    const char* provider;
    uint32_t providerType;
    CryptGuid guid;
    cv::capi::AlgId algId;
    bool isHash;
    cv::capi::AlgId keyHashAlgId;  // hash the provider keys are derived from
};

// Probes for the Enhanced provider and picks the six-row or the two-row
// table and the random-number provider (CSPInitialize).
void CSPInitialize();
std::span<const AlgorithmRow> Rows();
const char* RandomProvider();

// A verify-only context of the first row for the GUID whose provider can be
// acquired. 87 when no row lists the GUID; otherwise the last acquisition's
// error when none can be had.
uint32_t AcquireRowProvider(const CryptGuid& guid, const AlgorithmRow*& row, cv::capi::ProviderHandle& provider);
// The first row for the GUID, or null.
const AlgorithmRow* FirstRow(const CryptGuid& guid);

}  // namespace cvalgcapi
