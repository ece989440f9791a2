#pragma once
// The plug-in's context record: one per host context, on the heap; the host
// sees its address as the CryptPluginContext.
#include "cryptplugins/cvalgcapi/algorithm_rows.h"

namespace cvalgcapi {

struct CspContext {
    cv::capi::ProviderHandle provider = nullptr;  // one reference, owned
    const AlgorithmRow* row = nullptr;
    bool isHash = false;
    cv::capi::AlgId algId = 0;
    uint32_t providerMode = 0;
    cv::capi::KeyHandle key = nullptr;    // none until LoadKey
    cv::capi::HashHandle hash = nullptr;  // hash contexts only
    cv::capi::AlgId keyHashAlgId = 0;
    CryptGuid guid{};
    uint32_t hostMode = 0;
    uint32_t blockSize = 0;
};

inline CspContext* AsContext(CryptPluginContext context) { return reinterpret_cast<CspContext*>(context); }

}  // namespace cvalgcapi
