#pragma once
// The text of a key of the program's language map, for the program's own
// messages.
#include <string>

#include "volume/helpers/program_context.h"

namespace cv::hub {

inline std::string ProgramText(const char* key) { return volume::ProgramTextMap().Get(key); }
inline std::string ProgramText(const std::string& key) { return ProgramText(key.c_str()); }

}  // namespace cv::hub
