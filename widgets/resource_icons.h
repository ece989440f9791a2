#pragma once
// The programs' icons by resource id: a picture a feature ships as the Qt
// resource ":/icons/<id>.png", or one the program draws itself (1306, the
// tray icon). A null icon for an id that has neither.
#include <QIcon>

namespace cv::volume {

inline constexpr int kTrayIconId = 1306;

QIcon ResourceIcon(int id);

}  // namespace cv::volume
