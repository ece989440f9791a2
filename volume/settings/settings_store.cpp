/*
 * Maps each option to one registry value: machine options under the main key of HKLM, the user's
 * under the main key of HKCU, plus the AutoMount and Drives subkeys and Windows' Memory Management
 * key. Getters read through the registry layer, where a missing or malformed DWORD reads as 0, so
 * each option's default is whatever 0 means for it; several flags are stored inverted so that
 * their default is on. Setters return the layer's Win32 error, except SetLockScreen and
 * SetLockScreenIfMounted, which turn it into a bool. Nothing is cached, and read-modify-write
 * setters such as SetFolderRedirected make two separate registry calls.
 */
#include "volume/settings/settings_store.h"

#include <algorithm>

#include "platform/base/win32_errors.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume {
namespace {

// Subkeys of the main key, built once from kMainKey.
const std::string kAutoMountKey = std::string(kMainKey) + "\\AutoMount";
const std::string kDrivesKey = std::string(kMainKey) + "\\Drives";
constexpr const char* kMemoryManagementKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr uint32_t kRedBtnTimeDefault = 60;
// Stored values are seconds plus one, so 10000 stores 9999 seconds, the largest the reader keeps.
constexpr uint32_t kRedBtnTimeMaxStored = 10000;
constexpr uint32_t kTimeoutMax = 999;

uint32_t MachineDword(const char* name) { return ReadRegistryDword(Hive::LocalMachine, kMainKey, name); }
uint32_t UserDword(const char* name) { return ReadRegistryDword(Hive::CurrentUser, kMainKey, name); }
uint32_t SetMachineDword(const char* name, uint32_t value) {
    return WriteRegistryDword(Hive::LocalMachine, kMainKey, name, value);
}
uint32_t SetUserDword(const char* name, uint32_t value) {
    return WriteRegistryDword(Hive::CurrentUser, kMainKey, name, value);
}
// Only the type counts: an empty REG_SZ switches the option on, a DWORD of 1 does not, and a
// missing value leaves type at kNone and reads false.
bool IsMachineText(const char* name) {
    uint32_t type = reg::kNone;
    ReadRegistryBinary(Hive::LocalMachine, kMainKey, name, &type);
    return type == reg::kSz;
}

}  // namespace

// Inverted: a missing value or 0 shows the icon.
bool GetTrayIcon() { return MachineDword("TrayIcon") == 0; }

uint32_t GetDontCreateImageLinks() { return MachineDword("DontCreateImageLinks"); }
uint32_t SetDontCreateImageLinks(uint32_t value) { return SetMachineDword("DontCreateImageLinks", value); }

std::string GetFalseDir() { return ReadRegistryString(Hive::LocalMachine, kMainKey, "FalseDir"); }
uint32_t SetFalseDir(std::string_view folder) {
    return WriteRegistryString(Hive::LocalMachine, kMainKey, "FalseDir", folder);
}

bool GetFalseMount() { return MachineDword("FalseMount") != 0; }
uint32_t SetFalseMount(bool on) { return SetMachineDword("FalseMount", on); }
bool GetFalseMountExchange() { return MachineDword("FalseMountExchange") != 0; }
uint32_t SetFalseMountExchange(bool on) { return SetMachineDword("FalseMountExchange", on); }
bool GetFalseDestroy() { return MachineDword("FalseDestroy") != 0; }
uint32_t SetFalseDestroy(bool on) { return SetMachineDword("FalseDestroy", on); }
bool GetFalseDestroyKey() { return MachineDword("FalseDestroyKey") != 0; }
uint32_t SetFalseDestroyKey(bool on) { return SetMachineDword("FalseDestroyKey", on); }
bool GetFalseWarning() { return MachineDword("FalseWarning") != 0; }
uint32_t SetFalseWarning(bool on) { return SetMachineDword("FalseWarning", on); }
bool GetNoSafeDetachKey() { return MachineDword("NoSafeDetachKey") != 0; }
uint32_t SetNoSafeDetachKey(bool on) { return SetMachineDword("NoSafeDetachKey", on); }

uint32_t GetHotKey() { return MachineDword("HotKey"); }
uint32_t GetHotKeyMainWnd() { return MachineDword("HotKeyMainWnd"); }
uint32_t GetHotKeyMount() { return MachineDword("HotKeyMount"); }

// Inverted like GetTrayIcon: missing or 0 means on.
bool GetAutomount() { return MachineDword("Automount") == 0; }
bool GetForceDismount() { return MachineDword("ForceDismount") != 0; }
// A non-zero value in either hive switches the wizard off.
bool GetRunFirstTimeWizard() { return MachineDword("RunFirstTimeWizard") == 0 && UserDword("RunFirstTimeWizard") == 0; }
uint32_t SetRunFirstTimeWizard(uint32_t value) {
    // The machine value is root's to write; any other user keeps the answer in his own hive.
    const uint32_t error = SetMachineDword("RunFirstTimeWizard", value);
    // Only access denied falls back to the user's hive; any other error, such as a hive that
    // cannot be parsed, is returned as it is.
    return error == win32::kAccessDenied ? SetUserDword("RunFirstTimeWizard", value) : error;
}

// Compares the optional with 0: a missing or malformed value is nullopt, not 0, so it reads as
// off, unlike the getters built on MachineDword.
bool GetStartup() { return ReadRegistryDwordValue(Hive::LocalMachine, kMainKey, "Startup") == 0u; }
// Stored inverted: on writes 0, off writes 1.
uint32_t SetStartup(bool on) { return SetMachineDword("Startup", on ? 0 : 1); }

uint32_t GetDontSaveMountParameters() { return MachineDword("DontSaveMountParameters"); }
uint32_t SetDontSaveMountParameters(uint32_t value) { return SetMachineDword("DontSaveMountParameters", value); }
uint32_t GetDontSaveBrowseHistory() { return MachineDword("DontSaveBrowseHistory"); }
uint32_t SetDontSaveBrowseHistory(uint32_t value) { return SetMachineDword("DontSaveBrowseHistory", value); }

bool GetCVNewInterface() {
    // Missing or malformed reads as on; only a stored 0 turns it off.
    return ReadRegistryDwordValue(Hive::LocalMachine, kMainKey, "CVNewInterface").value_or(1) != 0;
}
bool HasCVNewInterface() { return ReadRegistryDwordValue(Hive::LocalMachine, kMainKey, "CVNewInterface").has_value(); }
uint32_t SetCVNewInterface(bool on) { return SetMachineDword("CVNewInterface", on); }
bool GetAdminPriveleges() { return IsMachineText("AdminPriveleges"); }
bool GetDismountUnavailableImages() { return IsMachineText("DismountUnavailableImages"); }

bool GetRedBtn() { return MachineDword("RedBtn") != 0; }
uint32_t SetRedBtn(bool on) { return SetMachineDword("RedBtn", on); }

uint32_t GetRedBtnTime() {
    const uint32_t stored = MachineDword("RedBtnTime");
    // Worked: stored 61 gives 60 seconds, stored 1 gives 0, and a missing value (read as 0) or
    // 10001 gives the default 60.
    return stored >= 1 && stored <= kRedBtnTimeMaxStored ? stored - 1 : kRedBtnTimeDefault;
}
uint32_t SetRedBtnTime(uint32_t seconds) {
    // Clamped before adding one: 20000 seconds stores 10000, read back as 9999.
    return SetMachineDword("RedBtnTime", std::min(seconds, kRedBtnTimeMaxStored - 1) + 1);
}

// Clamped on read only: a stored 5000 reads as 999 but stays stored as 5000.
uint32_t GetTimeout() { return std::min(MachineDword("Timeout"), kTimeoutMax); }
uint32_t SetTimeout(uint32_t minutes) { return SetMachineDword("Timeout", minutes); }

bool GetLockScreen() { return MachineDword("LockScreen") != 0; }
// The bool is the inverse of success: true when the write returned an error.
bool SetLockScreen(bool on) { return SetMachineDword("LockScreen", on) != 0; }
bool GetLockScreenIfMounted() { return MachineDword("LockScreenIfMounted") != 0; }
bool SetLockScreenIfMounted(bool on) { return SetMachineDword("LockScreenIfMounted", on) != 0; }

bool GetDismountRun() { return MachineDword("DismountRun") != 0; }
// Only the low byte is kept: 0x1FF stores 0xFF, and 0x100 stores 0, which reads as off.
uint32_t SetDismountRun(uint32_t value) { return SetMachineDword("DismountRun", value & 0xFF); }

bool GetLastBackupDir(std::string& folder) {
    uint32_t type = reg::kNone;
    const std::vector<uint8_t> data = ReadRegistryBinary(Hive::LocalMachine, kMainKey, "LastBackupDir", &type);
    // At least one character and a zero as the last byte are required; an earlier zero byte ends
    // the text when it is assigned.
    if (type != reg::kSz || data.size() <= 1 || data.back() != 0) return false;
    folder.assign(reinterpret_cast<const char*>(data.data()));
    if (folder.empty()) return false;
    // "/home/u/bak" becomes "/home/u/bak/"; only '/' counts as a trailing separator.
    if (folder.back() != '/') folder += '/';
    return true;
}
uint32_t SetLastBackupDir(std::string_view folder) {
    return WriteRegistryString(Hive::LocalMachine, kMainKey, "LastBackupDir", folder);
}

std::string GetDirectoryOfLastCreating() {
    return ReadRegistryString(Hive::CurrentUser, kMainKey, "DirectoryOfLastCreating");
}
uint32_t SetDirectoryOfLastCreating(std::string_view folder) {
    return WriteRegistryString(Hive::CurrentUser, kMainKey, "DirectoryOfLastCreating", folder);
}

// The AutoMount subkey holds its own value, separate from the main key's "Automount" read by
// GetAutomount.
bool GetAutomountEnabled() { return ReadRegistryDword(Hive::LocalMachine, kAutoMountKey, "DisableAutomount") == 0; }
uint32_t SetDisableAutomount(bool disable) {
    return WriteRegistryDword(Hive::LocalMachine, kAutoMountKey, "DisableAutomount", disable);
}

bool GetClearPageFileAtShutdown() {
    return ReadRegistryDword(Hive::LocalMachine, kMemoryManagementKey, "ClearPageFileAtShutdown") != 0;
}
uint32_t SetClearPageFileAtShutdown(uint32_t value) {
    // Low byte only, as with SetDismountRun.
    return WriteRegistryDword(Hive::LocalMachine, kMemoryManagementKey, "ClearPageFileAtShutdown", value & 0xFF);
}

bool GetTemp() { return UserDword("Temp") != 0; }
uint32_t SetTemp(bool on) { return SetUserDword("Temp", on); }
bool GetTempOldDisk() { return UserDword("TempOldDisk") != 0; }
uint32_t SetTempOldDisk(uint32_t value) { return SetUserDword("TempOldDisk", value & 0xFF); }
uint32_t GetTempSize() { return UserDword("TempSize"); }
uint32_t SetTempSize(uint32_t megabytes) { return SetUserDword("TempSize", megabytes); }

std::string GetTempFileName() { return ReadRegistryString(Hive::CurrentUser, kMainKey, "TempFileName"); }
uint32_t SetTempFileName(std::string_view path) {
    return WriteRegistryString(Hive::CurrentUser, kMainKey, "TempFileName", path);
}
std::string GetTempDriveFolder() { return ReadRegistryString(Hive::CurrentUser, kMainKey, "TempDriveFolder"); }
uint32_t SetTempDriveFolder(std::string_view mountPoint) {
    return WriteRegistryString(Hive::CurrentUser, kMainKey, "TempDriveFolder", mountPoint);
}

// A number above 31 wraps: 33 tests bit 1, the same bit as folder 1.
bool IsFolderRedirected(uint32_t n) { return (UserDword("RedirectedFolders") >> (n % 32)) & 1; }
uint32_t SetFolderRedirected(uint32_t n, bool on) {
    const uint32_t bit = 1u << (n % 32);
    // Read and write are two calls, so a change made by another writer between them is
    // overwritten.
    const uint32_t mask = UserDword("RedirectedFolders");
    return SetUserDword("RedirectedFolders", on ? mask | bit : mask & ~bit);
}

uint32_t SetTempDiskSettings(const TempDiskSettings& settings) {
    // Merged under the mask: stored 1010, mask 0011 and folders 0001 give 1000 | 0001 = 1001 in
    // binary; bits outside the mask keep their stored state.
    const uint32_t folders =
        (UserDword("RedirectedFolders") & ~settings.folderMask) | (settings.folders & settings.folderMask);
    // One WriteRegistryValues call: when driveFolder or fileName holds a zero byte, nothing is
    // written and 87 is returned.
    return WriteRegistryValues(
        Hive::CurrentUser, kMainKey,
        {StringValue("TempDriveFolder", settings.driveFolder), DwordValue("TempOldDisk", settings.oldDisk ? 1 : 0),
         DwordValue("TempSize", settings.sizeMb), StringValue("TempFileName", settings.fileName),
         DwordValue("RedirectedFolders", folders), DwordValue("Temp", settings.on ? 1 : 0)});
}

uint32_t GetDriveParameters(std::string_view imagePath) {
    // The image path itself is the value name; a missing value reads as 0, meaning no letter.
    return ReadRegistryDword(Hive::CurrentUser, kDrivesKey, imagePath);
}
uint32_t SetDriveParameters(std::string_view imagePath, uint32_t letterCode) {
    return WriteRegistryDword(Hive::CurrentUser, kDrivesKey, imagePath, letterCode);
}

}  // namespace cv::volume
