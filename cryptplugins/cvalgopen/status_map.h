#pragma once
// Translation between the host's modes and statuses and the library's.
#include <cstdint>

#include "cvcipher/crypt_types.h"

namespace cvalgopen {

// The host modes 0-5 and 100 pass unchanged; any other is refused (false).
bool CrlbMapMode(uint32_t mode, int* libraryMode);
CryptStatus CrlbMapStatus(int libraryStatus);

}  // namespace cvalgopen
