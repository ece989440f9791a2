/*
 * Chooses the idle-time source for this session and bundles the idle timeout's services. An X11
 * source is tried only when DISPLAY is set and not empty and the session is not Wayland; in every
 * other case, and when X11 cannot be opened, logind is used.
 */
#include "cvhub/idle/desktop_idle_sources.h"

#include <cstdlib>
#include <string_view>

#include "cvhub/common/posted_box.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {

std::unique_ptr<LastInputSource> MakeDesktopIdleSource() {
    const char* display = std::getenv("DISPLAY");
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const bool wayland = sessionType != nullptr && std::string_view(sessionType) == "wayland";
    if (display != nullptr && *display != '\0' && !wayland) {
        // A null X11 source falls through to logind rather than leaving the timeout without a
        // source.
        if (auto source = OpenXScreenSaverSource(display)) return source;
    }
    return OpenLogindIdleSource();
}

TimeoutServices DesktopTimeoutServices(std::shared_ptr<VirtualDriveOperations> drives) {
    TimeoutServices services;
    services.drives = std::move(drives);
    services.minutes = volume::GetTimeout;
    services.makeSource = MakeDesktopIdleSource;
    // A single shared static clock serves every caller.
    services.clock = &MonotonicClock();
    services.postError = PostErrorBox;
    return services;
}

}  // namespace cv::hub
