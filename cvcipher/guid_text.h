#pragma once
// GUIDs as the registry writes them: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include <string>

#include "cvcipher/crypt_types.h"

namespace cvcipher {

std::string GuidToText(const CryptGuid& guid);

}  // namespace cvcipher
