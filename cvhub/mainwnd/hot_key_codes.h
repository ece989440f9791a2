#pragma once
// Stored hot keys keep their packed form: bits 0 to 15 a virtual-key code
// of the Windows keyboard layout (0: no hot key), bit 16 Ctrl, bit 17 Alt,
// bit 18 Shift. The X11 side registers them by keysym: this is the map.
#include <cstdint>
#include <optional>

namespace cv::hub {

struct HotKeyCombination {
    uint32_t virtualKey = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

HotKeyCombination UnpackHotKey(uint32_t packed);
uint32_t PackHotKey(const HotKeyCombination& combination);

// The X11 keysym of a virtual key: letters, digits, F1 to F24, the keypad,
// the editing and arrow keys and the punctuation keys of a US layout;
// nothing for any other code.
std::optional<uint32_t> KeysymOfVirtualKey(uint32_t virtualKey);

}  // namespace cv::hub
