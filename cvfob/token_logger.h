#pragma once
// The token access layer's logger, configured when the library starts from
// the machine value "Token" under the logging key. Never destroyed: server
// threads may still log while the process exits.
#include "rtlib/logger.h"

namespace cvfob {

CLogger& TokenLogger();

}  // namespace cvfob

#define CVFOB_LOG(...) CV_LOG(cvfob::TokenLogger(), __VA_ARGS__)
