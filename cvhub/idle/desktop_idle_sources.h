#pragma once
// The sources of the user's idle time on this desktop:
// - an X11 session (DISPLAY set, XDG_SESSION_TYPE not "wayland"): the
//   MIT-SCREEN-SAVER extension's time since the last input of the display;
// - otherwise logind's IdleHint and IdleSinceHintMonotonic of the user's
//   session, kept from its PropertiesChanged signals, never asked per poll.
// X11 is never asked under Wayland: XWayland sees only its own clients' input.
#include <memory>

#include "cvhub/idle/idle_timeout.h"
#include "cvhub/idle/last_input_source.h"

namespace cv::hub {

// The X11 display's idle time; null when the display cannot be reached or
// lacks the extension.
std::unique_ptr<LastInputSource> OpenXScreenSaverSource(const char* display);
// The session's idle hint; null when logind knows no session of ours. Must
// be made on a thread with an event loop (the GUI thread).
std::unique_ptr<LastInputSource> OpenLogindIdleSource();
// The source this session has, as above; null when neither answers.
std::unique_ptr<LastInputSource> MakeDesktopIdleSource();

// The program's services: the drive facade, the option, the desktop's
// source, the monotonic clock and error boxes queued to the GUI thread.
TimeoutServices DesktopTimeoutServices(std::shared_ptr<VirtualDriveOperations> drives);

}  // namespace cv::hub
