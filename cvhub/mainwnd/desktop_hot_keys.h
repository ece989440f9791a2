#pragma once
// The desktop's global hot keys: on an X11 display, grabs of the key on the
// root window in each NumLock and CapsLock state, seen through the
// application's native event filter; anywhere else (Wayland, no display)
// every registration fails as not available.
#include <functional>
#include <memory>

#include "cvhub/mainwnd/hot_key_registrar.h"

namespace cv::hub {

// pressed(id) runs on the GUI thread for each press of a registered hot key.
// Needs the application object.
std::unique_ptr<HotKeyRegistrar> CreateDesktopHotKeys(std::function<void(int id)> pressed);

}  // namespace cv::hub
