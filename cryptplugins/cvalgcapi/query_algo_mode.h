#pragma once
// CSPQueryAlgoModeEx: describes an algorithm row in a host mode as the
// provider reports it (name, key, block and IV sizes).
#include "cryptplugins/cvalgcapi/algorithm_rows.h"

namespace cvalgcapi {

// On the given provider (a reference is taken for the call). A Win32 or
// provider error; 87 for a mode that does not fit the row.
uint32_t CSPQueryAlgoModeEx(const AlgorithmRow& row, cv::capi::ProviderHandle provider, uint32_t hostMode,
                            CryptAlgoInfo& out);

}  // namespace cvalgcapi
