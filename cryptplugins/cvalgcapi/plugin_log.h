#pragma once
// The plug-in's logger, configured when the library is loaded from the
// machine value "cvalgcapi" under the logging key. Key bytes never reach it.
#include <string>

#include "cvcipher/crypt_types.h"
#include "rtlib/logger.h"

namespace cvalgcapi {

CLogger& PluginLogger();
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
std::string GuidText(const CryptGuid& guid);

}  // namespace cvalgcapi
