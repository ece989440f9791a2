#pragma once
// The cipher host's own logger, configured when the library is loaded from the
// machine value "cvcipher" under the logging key.
#include "rtlib/logger.h"

namespace cvcipher {

CLogger& HostLogger();

}  // namespace cvcipher
