/*
 * Reports a display when QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY is set to a non-empty value;
 * a variable that is set but empty counts as absent.
 */
#include "widgets/display_check.h"

#include <cstdlib>
#include <initializer_list>

namespace cv::volume {

bool HasDisplay() {
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace cv::volume
