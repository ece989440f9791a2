#pragma once
// Command ids of the main window: the tray menu's items and the commands
// other parts of the program send it.
namespace cv::hub {

inline constexpr int kCommandShow = 24;  // bring the control panel to the front
inline constexpr int kCommandQuit = 22;
inline constexpr int kCommandMount = 27;             // the mount dialog
inline constexpr int kCommandHeaderBackup = 25;      // the control panel's header backup, posted with a request
inline constexpr int kCommandDismountMenu = 2800;    // holds the dismount submenu
inline constexpr int kCommandSafeDetach = 40006;     // remove the electronic key safely
inline constexpr int kCommandDismountSlot = 0x2200;  // + slot 0..63
inline constexpr int kCommandDismountAll = 0x2240;
inline constexpr int kCommandOpenMenu = 2801;    // holds the submenu of the disks' folders
inline constexpr int kCommandOpenSlot = 0x2280;  // + slot 0..63: open the disk's folder

// Hot-key ids.
inline constexpr int kHotKeyShowWindow = 0;
inline constexpr int kHotKeyDismountAll = 1;
inline constexpr int kHotKeyAutomount = 2;

}  // namespace cv::hub
