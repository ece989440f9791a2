#pragma once
// The volume engine's diagnostic logger. The program that links the engine
// configures it (Init or InitFromRegistry); until then it writes nothing.
#include "rtlib/logger.h"

namespace cv::volume {

CLogger& ImageLogger();

}  // namespace cv::volume
