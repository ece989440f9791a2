#pragma once
// Global hot keys of the main window, by id. The desktop's implementation
// grabs them on the X11 root window; where there is no X11 display every
// registration fails as not available.
#include <cstdint>

namespace cv::hub {

// Registration results (Win32 numbers).
inline constexpr uint32_t kHotKeyOk = 0;
inline constexpr uint32_t kHotKeyUnknownKey = 87;      // no such key, or not on this keyboard
inline constexpr uint32_t kHotKeyHeld = 1409;          // another program holds the combination
inline constexpr uint32_t kHotKeyNotAvailable = 4319;  // no X11 display (Wayland, none at all)

class HotKeyRegistrar {
public:
    virtual ~HotKeyRegistrar() = default;
    // Registers the packed hot key under id, replacing what the id held
    // (which stays when the new one fails). 0 or one of the results above.
    virtual uint32_t Register(int id, uint32_t packed) = 0;
    virtual void Unregister(int id) = 0;
};

}  // namespace cv::hub
