#pragma once
// The log of the smart-card plug-in, configured when the plug-in is loaded
// from the machine value "cvcsp" under the logging key.
#include "rtlib/logger.h"

namespace cvt::cvcsp {

CLogger& CardLogger();

}  // namespace cvt::cvcsp

#define CSP_LOG(...) CV_LOG(cvt::cvcsp::CardLogger(), __VA_ARGS__)
