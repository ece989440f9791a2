#pragma once
// The log of the USB token plug-in, configured when the plug-in is loaded
// from the machine value "cvrusk" under the logging key.
#include "rtlib/logger.h"

namespace cvt::rusk {

CLogger& RuskLogger();

}  // namespace cvt::rusk

#define RUSK_LOG(...) CV_LOG(cvt::rusk::RuskLogger(), __VA_ARGS__)
