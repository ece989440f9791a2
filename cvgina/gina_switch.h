#pragma once
// The machine's switch for the logon module: the string value "GinaDLL"
// names the module file. The module acts only when it names the gina.so of
// its own folder, so a copy elsewhere, or a switch turned to another module,
// leaves every logon to the rest of the PAM stack.
#include <cstdint>
#include <filesystem>
#include <string>

namespace cv::logon {

inline constexpr const char* kWinlogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr const char* kGinaValue = "GinaDLL";
inline constexpr const char* kGinaFile = "gina.so";

// The value; a Win32 error (2 when it is missing).
uint32_t ReadGinaDll(std::string& path);
// Whether both name the same file (after resolving links and "..").
bool SameModulePath(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace cv::logon
