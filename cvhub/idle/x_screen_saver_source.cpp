// The X11 idle time: MIT-SCREEN-SAVER's time since the display's last input,
// on a connection of its own.
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "cvhub/idle/desktop_idle_sources.h"

namespace cv::hub {
namespace {

// Owns one xcb connection and the root window of the screen it was opened for. Copying is deleted,
// so the connection is disconnected exactly once, in the destructor.
class XScreenSaverSource : public LastInputSource {
public:
    XScreenSaverSource(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}
    ~XScreenSaverSource() override { xcb_disconnect(connection_); }
    XScreenSaverSource(const XScreenSaverSource&) = delete;
    XScreenSaverSource& operator=(const XScreenSaverSource&) = delete;

    std::optional<uint32_t> IdleMilliseconds() override {
        const xcb_screensaver_query_info_cookie_t cookie = xcb_screensaver_query_info(connection_, root_);
        // Blocks for the reply. A failed request gives a null reply, which is reported as no value
        // rather than as zero idle time.
        xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(connection_, cookie, nullptr);
        if (reply == nullptr) return std::nullopt;
        const uint32_t idle = reply->ms_since_user_input;
        // xcb replies are malloc'd, so they are released with free.
        std::free(reply);
        return idle;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

}  // namespace

std::unique_ptr<LastInputSource> OpenXScreenSaverSource(const char* display) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    // A failed connect still returns a connection object, and it must be disconnected before
    // giving up.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name asked for: ":0.1" gives screen 1, which takes one step.
    // A number past the last screen leaves rem at 0.
    for (int n = 0; n < screen && screens.rem > 0; ++n) xcb_screen_next(&screens);
    if (extension == nullptr || extension->present == 0 || screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<XScreenSaverSource>(connection, screens.data->root);
}

}  // namespace cv::hub
