#pragma once
// The management program's tray icon (id 1306): shown while the machine
// option "TrayIcon" allows it, with the product name as its tip. Nothing
// happens where the desktop has no tray or the icon cannot be drawn.
class QSystemTrayIcon;

namespace cv::volume {

// 0 adds the icon (when "TrayIcon" allows it), any other value removes it.
// True when the icon is shown afterwards.
bool UpdateTrayIcon(int action);

// The icon while it is shown (its activated() signal stands for the
// notification message 1280 of the main window); null otherwise.
QSystemTrayIcon* ProgramTrayIcon();

// Whether the icon is shown in a tray the desktop has now: the user has a
// way back to a window the program hides.
bool TrayIconShown();

}  // namespace cv::volume
