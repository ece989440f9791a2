#pragma once
// The text of a key of the program's language map, for widgets.
#include <QString>
#include <string>

#include "volume/helpers/program_context.h"

namespace cv::hub {

inline QString ProgramQText(const char* key) { return QString::fromUtf8(volume::ProgramTextMap().Get(key)); }
inline QString ProgramQText(const std::string& key) { return ProgramQText(key.c_str()); }

}  // namespace cv::hub
