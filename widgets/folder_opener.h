#pragma once
// Opening a folder in the desktop's file manager (its opener of file URLs,
// xdg-open on most desktops): where the program shows a mounted disk's files.
#include <string>

namespace cv::volume {

// False (logged, and told in an error box) when the folder is missing or
// nothing can open it.
bool OpenFolder(const std::string& folder);

}  // namespace cv::volume
