#pragma once
// The values of the dismounting page (idle time, token removal, screen
// lock) and what applying them does, without widgets. The dismount-all hot
// key is the page's own binding.
#include <cstdint>
#include <string>

namespace cv::hub {

inline constexpr int kIdleBox = 1006;
inline constexpr int kIdleMinutesEdit = 1004;
inline constexpr int kRedBtnBox = 1425;
inline constexpr int kRedBtnTimeEdit = 1426;
inline constexpr int kDismountRunBox = 1427;
inline constexpr int kLockScreenBox = 1129;
inline constexpr int kLockIfMountedBox = 1130;
inline constexpr int kMinutesDigits = 3;
// The countdown field holds the store's longest countdown.
inline constexpr int kDelayDigits = 4;
// What the minutes field takes when the idle box is ticked over an empty field.
inline constexpr const char* kDefaultIdleMinutes = "10";
// The longest countdown the store keeps.
inline constexpr uint32_t kMaxRedBtnTime = 9999;

struct DismountValues {
    bool idle = false;           // 1006
    std::string minutes;         // 1004, as typed
    bool redBtn = false;         // 1425
    std::string delay;           // 1426, seconds as typed
    bool dismountRun = false;    // 1427
    bool lockScreen = false;     // 1129
    bool lockIfMounted = false;  // 1130
    bool operator==(const DismountValues&) const = default;
};

struct DismountEnabling {
    bool redBtn = false;  // 1425 and 1129: a token device is configured
    bool delay = false;   // 1426 and 1427
    bool minutes = false;
    bool lockIfMounted = false;
};

// The stored values as the page shows them: the screen lock counts only with
// a token device, "LockScreenIfMounted" only with "LockScreen", the delay
// only with a device.
DismountValues LoadDismountValues(bool hasDevice);
DismountEnabling DismountEnablingOf(const DismountValues& values, bool hasDevice);

// The page's commands: ticking the idle box over an empty field puts "10"
// there; clearing the lock box clears its "only while mounted" box.
void OnIdleBoxClicked(DismountValues& values);
void OnLockScreenClicked(DismountValues& values);

struct DismountApplyResult {
    bool accepted = true;
    int focus = 0;  // the control to focus when the page is kept
    bool restartIdleTimer = false;
    bool rearmWatcher = false;
    DismountValues stored;  // what is stored now: the page's new starting point
    DismountValues shown;   // what the page shows afterwards (a failed value put back)
};

// Checks everything first, then stores each value that differs from what the
// page showed when created; a write that fails shows
// "STR_CANT_WRITE_REGISTRY", puts its controls back and keeps the page.
DismountApplyResult ApplyDismount(const DismountValues& shown, const DismountValues& now);

}  // namespace cv::hub
