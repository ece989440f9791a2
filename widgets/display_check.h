#pragma once
// Whether a Qt program can show windows here: Qt aborts the process when it
// finds no display, so programs look first.
namespace cv::volume {

// True when a display or a Qt platform is named in the environment.
bool HasDisplay();

}  // namespace cv::volume
