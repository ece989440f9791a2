#pragma once
// The converter of legacy images: a program of its own, "converter" in the
// management program's folder, started with the image path as its argument
// and left running on its own.
#include <string>

namespace cv::hub {

// Starts the converter; nothing is waited for. False (logged) when it
// cannot be started.
bool StartLegacyConverter(const std::string& imagePath);

}  // namespace cv::hub
