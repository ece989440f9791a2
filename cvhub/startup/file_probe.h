#pragma once
// Whether a watched file is still there. The file is only looked up, never
// opened for reading (O_PATH): "not found" (ENOENT, or a folder on its path
// that is no folder, ENOTDIR) is gone; success and every other error (a
// denied access, an I/O error) count as present, so a passing fault never
// looks like a vanished file.
#include <string>

namespace cv::hub {

enum class ProbeResult { kPresent, kGone };

ProbeResult ProbeFile(const std::string& path);

}  // namespace cv::hub
