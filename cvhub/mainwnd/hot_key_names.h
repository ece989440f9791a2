#pragma once
// The keys a hot key of the options may use, as the key field names them:
// "0" to "9" and "A" to "Z", "F1" to "F12", "ScrollLock" and "Pause". Any
// other virtual key names nothing and means no hot key.
#include <cstdint>
#include <string>

namespace cv::hub {

inline constexpr uint32_t kVkPause = 0x13;
inline constexpr uint32_t kVkF1 = 0x70;
inline constexpr uint32_t kVkF12 = 0x7B;
inline constexpr uint32_t kVkScrollLock = 0x91;

// The key's name; empty for a key outside the set.
std::string HotKeyName(uint32_t virtualKey);

// A stored packed value the options can show: a key of the set (or none)
// and no bits beyond the three modifiers.
bool IsUsablePackedHotKey(uint32_t packed);

// The virtual key of a Qt key press (keypad: whether the keypad sent it);
// 0 for Backspace, Delete, the keypad's decimal key and every key outside
// the set.
uint32_t VirtualKeyOfQtKey(int qtKey, bool keypad);

}  // namespace cv::hub
