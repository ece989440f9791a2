#pragma once
// The registry values that name the user's folders, in the user's own hive
// only: the machine-wide and default-profile copies would hand one user's
// temporary disk to everybody and are never written.
#include <string>
#include <string_view>

namespace cv::scratch {

inline constexpr const char* kEnvironmentKey = "Environment";
inline constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr const char* kUserShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The size of the buffer a cache value is read into and composed in.
inline constexpr size_t kCacheValueSize = 520;

// A string value of the user's hive up to its first NUL or its end; empty
// when missing or of another type.
std::string ReadFolderValue(std::string_view keyPath, std::string_view valueName);

// Writes the folder path into the value: REG_EXPAND_SZ when it holds "%",
// else REG_SZ, with its terminating NUL. An empty path writes nothing. The
// key is made when missing: this system's hive starts without the shell keys.
void SetCookFav(std::string_view keyPath, const char* valueName, const std::string& path);

// Rewrites a browser-cache value as the new base followed by whatever came
// after "Temporary Internet Files" in the current value (read as at most
// 520 bytes). A composed value that does not fit in 520 bytes with its NUL
// is skipped and logged.
void SetInetCachePath(std::string_view keyPath, const char* valueName, const std::string& base);

}  // namespace cv::scratch
