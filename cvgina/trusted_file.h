#pragma once
// Code the logon module runs as root (ginahelper, libcvfob.so, the token
// plug-in) must come from files that only root, or the program's own user,
// can change: otherwise whoever can write them would run code inside the
// login program.
#include <filesystem>
#include <string>

namespace cv::logon {

// True when the file and every folder above it belong to root or to the
// effective user and neither group nor others may write them; a folder that
// others may write counts only with its sticky bit (as /tmp), where entries
// stay their owners'. Else false, with the reason in `why`.
bool IsTrustedFile(const std::filesystem::path& path, std::string& why);

}  // namespace cv::logon
