#pragma once
// The process-wide language map and diagnostic logger that the shared
// helpers, the settings store and the dialogs use. The program fills the map
// and configures the logger at start-up (the management program: its
// "Interface" log and the files Interface.hib and Dialogs.hib); until then
// texts show as their keys and nothing is logged.
#include "rtlib/lang_map.h"
#include "rtlib/logger.h"

namespace cv::volume {

CLangMap& ProgramTextMap();
CLogger& ProgramLogger();

}  // namespace cv::volume
