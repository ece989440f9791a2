#pragma once
// The default algorithms of new volumes and keys, from the machine settings
// (HKLM "Software\Orvanta\Cryvane"): "BaseCryptPlugin", "BaseCryptAlgo",
// "BaseHashAlgo" and "BaseBulkCryptAlgo"; the random bytes of new keys and
// fills; and the set-up's writing of the defaults an administrator has not
// set. A missing value, a text that is not a braced GUID, or a list with no
// entry the cipher host accepts reads as the zero GUID (ReadGuidSetting,
// ReadAlgoListSetting); the Get functions then fall back as they say.
#include <cstdint>
#include <string_view>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

// The default plug-in: the one "BaseCryptPlugin" names when it has a random
// source, else the first plug-in of the cipher host that has one; the zero
// GUID when none has.
CryptGuid GetBaseCryptPlugin();
// The first GUID of the "/"-separated list that the cipher host accepts in
// CBC mode; without one, the strongest cipher the host offers
// (StrongestCipherIndex), never merely its first.
CryptGuid GetBaseCryptAlgo();
CryptGuid GetBaseBulkCryptAlgo();
// The hash the value names when the host offers it, else the strongest hash
// the host offers (StrongestHashIndex).
CryptGuid GetBaseHashAlgo();

// One braced GUID value.
CryptGuid ReadGuidSetting(std::string_view name);
// A "/"-separated list of braced GUIDs: its first entry that the cipher host accepts in CBC mode.
CryptGuid ReadAlgoListSetting(std::string_view name);

// Random bytes for new keys and fills: from the process's default plug-in
// (Crypt_SetDefaultPlugin), else from GetBaseCryptPlugin's.
CryptStatus GetRandomBytes(void* buffer, uint32_t length);

// Writes each default that has no value yet from the plug-ins the cipher
// host loaded: a plug-in with a random source, the strongest cipher (for
// both cipher values) and the strongest hash. A value that exists, whatever
// it holds, stays. The first Win32 error of a write, else 0.
uint32_t WriteMissingBaseDefaults();

}  // namespace cv::volume
