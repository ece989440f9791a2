#pragma once
// The management program's options: machine-wide ones under HKLM main key
// (readable by every user, changed by root only: a setter run by another
// user returns 5 and changes nothing) and the user's own under HKCU main key.
// A missing value, a value of the wrong type or size, and a hive that cannot
// be read give the default. Setters return the Win32 error of the write.
#include <cstdint>
#include <string>
#include <string_view>

namespace cv::volume {

// Machine options (HKLM main key).
bool GetTrayIcon();  // shown unless "TrayIcon" is non-zero
uint32_t GetDontCreateImageLinks();
uint32_t SetDontCreateImageLinks(uint32_t value);
std::string GetFalseDir();
uint32_t SetFalseDir(std::string_view folder);
bool GetFalseMount();
uint32_t SetFalseMount(bool on);
bool GetFalseMountExchange();
uint32_t SetFalseMountExchange(bool on);
bool GetFalseDestroy();
uint32_t SetFalseDestroy(bool on);
bool GetFalseDestroyKey();
uint32_t SetFalseDestroyKey(bool on);
bool GetFalseWarning();
uint32_t SetFalseWarning(bool on);
bool GetNoSafeDetachKey();
uint32_t SetNoSafeDetachKey(bool on);
// Packed hot keys: bits 0-15 the key (0: none), 16 Ctrl, 17 Alt, 18 Shift.
uint32_t GetHotKey();
uint32_t GetHotKeyMainWnd();
uint32_t GetHotKeyMount();
bool GetAutomount();  // on unless "Automount" is non-zero
bool GetForceDismount();
// On unless "RunFirstTimeWizard" is non-zero in the machine hive or in the
// user's own: the machine value answers for everybody, and a user who may not
// write it keeps his answer in his own hive.
bool GetRunFirstTimeWizard();
uint32_t SetRunFirstTimeWizard(uint32_t value);  // the machine value where the caller may write it
// Run a disk's start-up programs after mounting: on only while "Startup" is
// stored as 0, so a disk received from elsewhere runs nothing until the user
// switches it on.
bool GetStartup();
uint32_t SetStartup(bool on);
uint32_t GetDontSaveMountParameters();
uint32_t SetDontSaveMountParameters(uint32_t value);
uint32_t GetDontSaveBrowseHistory();
uint32_t SetDontSaveBrowseHistory(uint32_t value);
bool GetCVNewInterface();  // on when "CVNewInterface" is missing or non-zero
// True when "CVNewInterface" is stored (as a DWORD of 4 bytes).
bool HasCVNewInterface();
uint32_t SetCVNewInterface(bool on);
// Switches that count by being present as text values: "AdminPriveleges"
// (asks before the program quits with drive letters mounted) and
// "DismountUnavailableImages" (dismounts disks whose image file vanished).
bool GetAdminPriveleges();
bool GetDismountUnavailableImages();
bool GetRedBtn();
uint32_t SetRedBtn(bool on);
// Countdown in seconds before the token-removal action: stored + 1, so that 0
// can be stored; 60 for a missing value or one outside 1..10000. The setter
// stores at most 9999 seconds, the most the reader honours.
uint32_t GetRedBtnTime();
uint32_t SetRedBtnTime(uint32_t seconds);
// Idle minutes before every disk is dismounted (0: off), read as at most 999.
uint32_t GetTimeout();
uint32_t SetTimeout(uint32_t minutes);
bool GetLockScreen();
bool SetLockScreen(bool on);  // true when the write failed
bool GetLockScreenIfMounted();
bool SetLockScreenIfMounted(bool on);  // true when the write failed
bool GetDismountRun();
uint32_t SetDismountRun(uint32_t value);  // stores the low byte
// The folder of the last header backup with a trailing "/"; false when it is
// missing, empty or not a terminated REG_SZ.
bool GetLastBackupDir(std::string& folder);
uint32_t SetLastBackupDir(std::string_view folder);
// The automatic mounts on key insertion: on unless the AutoMount key's
// "DisableAutomount" is non-zero.
bool GetAutomountEnabled();
uint32_t SetDisableAutomount(bool disable);
// Windows' "ClearPageFileAtShutdown", kept where Windows keeps it; Linux has
// no such wipe, so the value changes nothing on this system.
bool GetClearPageFileAtShutdown();
uint32_t SetClearPageFileAtShutdown(uint32_t value);  // stores the low byte

// The user's options (HKCU main key).
bool GetTemp();
uint32_t SetTemp(bool on);
bool GetTempOldDisk();
uint32_t SetTempOldDisk(uint32_t value);  // stores the low byte
uint32_t GetTempSize();
uint32_t SetTempSize(uint32_t megabytes);
std::string GetTempFileName();
uint32_t SetTempFileName(std::string_view path);
std::string GetTempDriveFolder();
uint32_t SetTempDriveFolder(std::string_view mountPoint);
// Bit n (taken modulo 32) of "RedirectedFolders": user folder n lives on the
// temporary disk.
bool IsFolderRedirected(uint32_t n);
uint32_t SetFolderRedirected(uint32_t n, bool on);
// The temporary disk's values as one change: stored in one write of the
// user's hive, so a write that fails leaves every one of them as it was.
// The bits of "RedirectedFolders" outside folderMask stay as stored.
struct TempDiskSettings {
    bool on = false;
    bool oldDisk = false;
    uint32_t sizeMb = 0;
    std::string fileName;
    std::string driveFolder;
    uint32_t folders = 0;
    uint32_t folderMask = 0;
};
uint32_t SetTempDiskSettings(const TempDiskSettings& settings);
// The drive letter's character code last used for an image (0: none), a
// DWORD under the main key's "Drives" named by the image path.
uint32_t GetDriveParameters(std::string_view imagePath);
// The folder of the user's last new image ("DirectoryOfLastCreating"); empty
// when none is stored.
std::string GetDirectoryOfLastCreating();
uint32_t SetDirectoryOfLastCreating(std::string_view folder);
uint32_t SetDriveParameters(std::string_view imagePath, uint32_t letterCode);

}  // namespace cv::volume
