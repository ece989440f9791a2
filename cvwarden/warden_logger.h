#pragma once
// The key manager's logger, configured when the library is loaded from the
// machine value "KeyMgr" under the logging key.
#include "rtlib/logger.h"

namespace cvwarden {

CLogger& WardenLogger();

}  // namespace cvwarden

#define WARDEN_LOG(...) CV_LOG(cvwarden::WardenLogger(), __VA_ARGS__)
