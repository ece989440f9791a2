#pragma once
// How provider results leave the plug-in: the error and mode maps, the
// provider's mode names, and the rule that a busy provider is asked again.
#include <chrono>
#include <cstdint>
#include <thread>

#include "cvcipher/crypt_types.h"
#include "platform/base/win32_errors.h"

namespace cvalgcapi {

// 0 -> 0, 87 (also every argument or state error the plug-in finds) -> 2, any other -> 1.
CryptStatus CSPMapError(uint32_t error);
// Host mode to provider mode; false for stream, public key and unknown modes.
bool CSPMapMode(uint32_t hostMode, uint32_t& providerMode);
const char* ModeName(uint32_t providerMode);

// Repeats a provider call, 1 ms apart, for as long as it reports ERROR_BUSY.
template <typename Call>
uint32_t RetryWhileBusy(Call&& call) {
    uint32_t error;
    while ((error = call()) == cv::win32::kBusy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return error;
}

}  // namespace cvalgcapi
