/*
 * Maps host modes to library modes and library status codes to host statuses for the plug-in's
 * slots.
 */
#include "cryptplugins/cvalgopen/status_map.h"

namespace cvalgopen {

bool CrlbMapMode(uint32_t mode, int* libraryMode) {
    if (mode > CRYPT_MODE_OFB && mode != CRYPT_MODE_PKC) return false;
    *libraryMode = static_cast<int>(mode);
    return true;
}

CryptStatus CrlbMapStatus(int libraryStatus) {
    if (libraryStatus == 0) return CRYPT_OK;
    if (libraryStatus == -55) return CRYPT_LIB_FAILURE_55;
    if (libraryStatus == -52) return CRYPT_LIB_FAILURE_52;
    // So -15 becomes CRYPT_INVALID, while -9, -21 or any positive code falls through to
    // CRYPT_FAILURE.
    if (libraryStatus >= -20 && libraryStatus <= -10) return CRYPT_INVALID;
    return CRYPT_FAILURE;
}

}  // namespace cvalgopen
