#pragma once
// What the token-removal watcher works with: the configured token device,
// the user's session (lock, locked state, Shift), the countdown and boxes on
// the GUI thread, the settings, the drive facade and the automatic mounts.
// The program gives the desktop's implementations; tests give fakes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvhub/automount/automount_list.h"
#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::sync {
class NamedEvent;
}

namespace cv::hub {

// The configured token device, open while the object lives.
class WatchedTokenDevice {
public:
    virtual ~WatchedTokenDevice() = default;
    // The plug-in's token-change event (pulsed on every change); null when
    // it cannot be made.
    virtual std::shared_ptr<sync::NamedEvent> CreateChangeEvent() = 0;
    // The names of the tokens present; nothing when they cannot be listed.
    virtual std::optional<std::vector<std::string>> Tokens() = 0;
};

class UserSession {
public:
    virtual ~UserSession() = default;
    virtual bool IsLocked() = 0;
    // Asks the desktop to lock the session; false (logged) when it cannot.
    virtual bool Lock() = 0;
    virtual bool ShiftHeld() = 0;
};

// The countdown and the error boxes: shown on the GUI thread.
class RedButtonGui {
public:
    virtual ~RedButtonGui() = default;
    // Shows countdown 133 for the seconds and waits for it, or for stop to be
    // set; true when the action is to go ahead (time up or act now), false
    // when the user cancelled or the watch is stopping.
    virtual bool Countdown(uint32_t seconds, sync::NamedEvent& stop) = 0;
    // Closes an open countdown as cancelled and shows none from now on
    // (called on the GUI thread by Stop); Resume lets them be shown again.
    virtual void CancelCountdowns() = 0;
    virtual void Resume() = 0;
    // Posts an error box (product caption); never waits for it.
    virtual void PostError(const std::string& text) = 0;
};

struct RedButtonSettings {
    bool lockScreen = false;            // "LockScreen"
    bool redBtn = false;                // "RedBtn"
    uint32_t redBtnTime = 0;            // "RedBtnTime", seconds (0: no countdown)
    bool lockScreenIfMounted = false;   // "LockScreenIfMounted"
    bool lockScreenRequireKey = false;  // "LockScreenRequireKey"
    bool noSafeDetachKey = false;       // "NoSafeDetachKey"
    bool automountEnabled = false;      // not "DisableAutomount"
};

struct RedButtonServices {
    // A token device is configured (the key manager's token settings).
    std::function<bool()> deviceConfigured;
    // Opens it without window; null when it cannot be opened.
    std::function<std::unique_ptr<WatchedTokenDevice>()> openDevice;
    std::function<RedButtonSettings()> settings;
    std::shared_ptr<VirtualDriveOperations> drives;
    std::shared_ptr<UserSession> session;
    std::shared_ptr<RedButtonGui> gui;
    std::function<std::vector<AutoMountEntry>()> autoMountList;
    std::function<bool(const std::string& imagePath)> isImageMounted;
    // Mounts the entry's image with the key of the token object alone.
    std::function<bool(const AutoMountEntry& entry, const std::string& token, const std::string& object)>
        autoMountFromToken;
};

}  // namespace cv::hub
