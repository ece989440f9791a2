/*
 * Converts between the packed hot-key form and its parts. It maps virtual-key codes to X11 keysyms
 * by range for letters, digits, keypad digits and F keys, and by the table below for the rest.
 */
#include "cvhub/mainwnd/hot_key_codes.h"

#include <X11/keysym.h>

namespace cv::hub {
namespace {

// For example, Ctrl+Alt+A packs as 0x41 | 0x10000 | 0x20000 = 0x30041.
constexpr uint32_t kKeyMask = 0xFFFF;
constexpr uint32_t kCtrl = 1u << 16;
constexpr uint32_t kAlt = 1u << 17;
constexpr uint32_t kShift = 1u << 18;

struct KeyPair {
    uint32_t virtualKey;
    uint32_t keysym;
};

// Single keys whose code says nothing of their keysym.
constexpr KeyPair kNamedKeys[] = {
    {0x08, XK_BackSpace},    {0x09, XK_Tab},         {0x0D, XK_Return},      {0x13, XK_Pause},
    {0x1B, XK_Escape},       {0x20, XK_space},       {0x21, XK_Prior},       {0x22, XK_Next},
    {0x23, XK_End},          {0x24, XK_Home},        {0x25, XK_Left},        {0x26, XK_Up},
    {0x27, XK_Right},        {0x28, XK_Down},        {0x2C, XK_Print},       {0x2D, XK_Insert},
    {0x2E, XK_Delete},       {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},      {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},   {0x6F, XK_KP_Divide},   {0x91, XK_Scroll_Lock}, {0xBA, XK_semicolon},
    {0xBB, XK_equal},        {0xBC, XK_comma},       {0xBD, XK_minus},       {0xBE, XK_period},
    {0xBF, XK_slash},        {0xC0, XK_grave},       {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
};

}  // namespace

HotKeyCombination UnpackHotKey(uint32_t packed) {
    return {packed & kKeyMask, (packed & kCtrl) != 0, (packed & kAlt) != 0, (packed & kShift) != 0};
}

// Bits of virtualKey above 15 are dropped, so unpacking returns the same combination only for
// codes up to 0xFFFF.
uint32_t PackHotKey(const HotKeyCombination& combination) {
    return (combination.virtualKey & kKeyMask) | (combination.ctrl ? kCtrl : 0) | (combination.alt ? kAlt : 0) |
           (combination.shift ? kShift : 0);
}

std::optional<uint32_t> KeysymOfVirtualKey(uint32_t virtualKey) {
    // Letters map to the lowercase keysyms: for example, 'C' (0x43) gives XK_a + 2, the keysym of
    // c.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return XK_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return XK_0 + (virtualKey - '0');
    if (virtualKey >= 0x60 && virtualKey <= 0x69) return XK_KP_0 + (virtualKey - 0x60);
    // 0x70 to 0x87 is 24 codes, F1 to F24: for example, 0x74 gives XK_F1 + 4, which is F5.
    if (virtualKey >= 0x70 && virtualKey <= 0x87) return XK_F1 + (virtualKey - 0x70);
    // Linear search of the table; a code in no range and not in the table gives nullopt, which
    // Register reports as kHotKeyUnknownKey.
    for (const KeyPair& pair : kNamedKeys) {
        if (pair.virtualKey == virtualKey) return pair.keysym;
    }
    return std::nullopt;
}

}  // namespace cv::hub
