/*
 * Translates between the virtual keys allowed as hot keys, the names the options show for them,
 * and Qt key presses. A packed hot key keeps its key in the low 16 bits and its modifiers in the
 * bits of kModifierBits. IsUsablePackedHotKey accepts a packed value only when no other bit is set
 * and the key is 0 or one HotKeyName can name.
 */
#include "cvhub/mainwnd/hot_key_names.h"

#include <Qt>

namespace cv::hub {
namespace {

constexpr uint32_t kModifierBits = 0x70000;

}  // namespace

std::string HotKeyName(uint32_t virtualKey) {
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
        return std::string(1, static_cast<char>(virtualKey));
    }
    // The F keys are consecutive codes, so kVkF1 + 2 yields "F" + "3", that is "F3".
    if (virtualKey >= kVkF1 && virtualKey <= kVkF12) return "F" + std::to_string(virtualKey - kVkF1 + 1);
    if (virtualKey == kVkScrollLock) return "ScrollLock";
    if (virtualKey == kVkPause) return "Pause";
    return {};
}

bool IsUsablePackedHotKey(uint32_t packed) {
    const uint32_t key = packed & 0xFFFF;
    return (packed & ~(kModifierBits | 0xFFFF)) == 0 && (key == 0 || !HotKeyName(key).empty());
}

uint32_t VirtualKeyOfQtKey(int qtKey, bool keypad) {
    if (keypad) return 0;  // the keypad's digits and decimal key are no hot keys here
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) {
        return static_cast<uint32_t>(qtKey);  // Qt's codes are the characters, as the virtual keys are
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return kVkF1 + static_cast<uint32_t>(qtKey - Qt::Key_F1);
    if (qtKey == Qt::Key_ScrollLock) return kVkScrollLock;
    if (qtKey == Qt::Key_Pause) return kVkPause;
    return 0;
}

}  // namespace cv::hub
