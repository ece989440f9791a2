#pragma once
// Gives a window of the program the keyboard because the user asked for it
// (started the program again, chose "Control panel"). Qt's own activation
// carries the time of the program's last X input, which a window manager's
// focus-stealing prevention, or a bare X server, takes as older than the
// user's last click elsewhere and so ignores. On X11 the window is
// therefore activated as a pager activates it: through the window manager
// (_NET_ACTIVE_WINDOW, source 2) where one runs, else directly at the
// server's current time.
class QWidget;

namespace cv::hub {

// The window must be shown; elsewhere than on X11 Qt's activation only.
void ActivateAsTheUserAsked(QWidget& window);

}  // namespace cv::hub
