#pragma once
// Code the logon module runs as root (ginahelper, libcvfob.so, the token
// plug-in, its PKCS #11 module) must come from files that only root, or the
// program's own user, can change: otherwise whoever can write them would run
// code inside the login program.
#include <filesystem>
#include <string>

namespace cv::logon {

// True when the file and every folder above it belong to root or to the
// effective user and neither group nor others may write them; a folder that
// others may write counts only with its sticky bit (as /tmp), where entries
// stay their owners'. The file and its folders are no symbolic links. Else
// false, with the reason in `why`.
bool IsTrustedFile(const std::filesystem::path& path, std::string& why);

// The path without symbolic links that the kernel resolves `path` to, where
// every link on the way belongs to root or the effective user and lies in
// folders that IsTrustedFile accepts, so nobody else can point it elsewhere
// (at most 8 links). Empty, with the reason in `why`, for any other link, a
// relative path or a part that is missing.
std::filesystem::path ResolveTrustedLinks(const std::filesystem::path& path, std::string& why);

}  // namespace cv::logon
