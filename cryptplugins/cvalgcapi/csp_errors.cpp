/*
 * Translates provider error codes into host statuses, maps host mode numbers to provider modes,
 * and names provider modes for log lines.
 */
#include "cryptplugins/cvalgcapi/csp_errors.h"

#include "platform/capi/capi_constants.h"

namespace cvalgcapi {

CryptStatus CSPMapError(uint32_t error) {
    if (error == 0) return CRYPT_OK;
    // Invalid parameter alone becomes CRYPT_INVALID; every other nonzero error becomes
    // CRYPT_FAILURE.
    return error == cv::win32::kInvalidParameter ? CRYPT_INVALID : CRYPT_FAILURE;
}

bool CSPMapMode(uint32_t hostMode, uint32_t& providerMode) {
    switch (hostMode) {
        case CRYPT_MODE_NONE: providerMode = 0; return true;
        case CRYPT_MODE_ECB: providerMode = cv::capi::kModeEcb; return true;
        case CRYPT_MODE_CBC: providerMode = cv::capi::kModeCbc; return true;
        case CRYPT_MODE_CFB: providerMode = cv::capi::kModeCfb; return true;
        case CRYPT_MODE_OFB: providerMode = cv::capi::kModeOfb; return true;
        // Unknown modes return false and leave providerMode as it was.
        default: return false;
    }
}

const char* ModeName(uint32_t providerMode) {
    switch (providerMode) {
        case 0: return "NONE";
        case cv::capi::kModeCbc: return "CBC";
        case cv::capi::kModeEcb: return "ECB";
        case cv::capi::kModeOfb: return "OFB";
        case cv::capi::kModeCfb: return "CFB";
        // CTS has a name here, although CSPMapMode never yields it.
        case cv::capi::kModeCts: return "CTS";
        // Any unlisted mode gets an empty name.
        default: return "";
    }
}

}  // namespace cvalgcapi
