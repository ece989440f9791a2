#pragma once
// The default algorithms of new volumes and keys, from the machine settings
// (HKLM "Software\Orvanta\Cryvane"): "BaseCryptPlugin", "BaseCryptAlgo",
// "BaseHashAlgo" and "BaseBulkCryptAlgo". A missing value, a text that is not
// a braced GUID, or a list with no entry the cipher host accepts gives the
// zero GUID.
#include <string_view>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

CryptGuid GetBaseCryptPlugin();
// The first GUID of the "/"-separated list that the cipher host accepts in CBC mode.
CryptGuid GetBaseCryptAlgo();
CryptGuid GetBaseHashAlgo();
CryptGuid GetBaseBulkCryptAlgo();

// One braced GUID value.
CryptGuid ReadGuidSetting(std::string_view name);
// A "/"-separated list of braced GUIDs: its first entry that the cipher host accepts in CBC mode.
CryptGuid ReadAlgoListSetting(std::string_view name);

}  // namespace cv::volume
