#pragma once
// The log of the 1-Wire token plug-in, configured when the plug-in is loaded
// from the machine value "CVCvonewire" under the logging key.
#include "rtlib/logger.h"

namespace cvt::onewire {

CLogger& OnewireLogger();

}  // namespace cvt::onewire

#define ONEWIRE_LOG(...) CV_LOG(cvt::onewire::OnewireLogger(), __VA_ARGS__)
