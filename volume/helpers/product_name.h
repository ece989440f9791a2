#pragma once
// The product name: the caption of the programs' message boxes and the tip
// of the tray icon.
namespace cv::volume {

inline constexpr const char* kProductName = "Cryvane";

}  // namespace cv::volume
