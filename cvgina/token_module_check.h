#pragma once
// The PKCS #11 module that a PKCS #11 token plug-in loads inside the logon's
// helper, as root: found here the way the plug-in finds it, checked as the
// helper, the token layer and the plug-in are, and handed to the plug-in by
// a path that leads to the checked file.
#include <cstdint>
#include <string>
#include <vector>

namespace cv::logon {

// Folders where the logon looks for a module named by file name alone, in
// this order: the system's library folders, then Debian's PKCS #11 folders.
// The loader's own search (its cache, LD_LIBRARY_PATH) is not used: what it
// finds cannot be known without loading the file.
inline constexpr const char* kLogonModuleFolders[] = {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/",
                                                      "/usr/lib/x86_64-linux-gnu/pkcs11/", "/usr/lib/pkcs11/"};

// For a plug-in file of the PKCS #11 builds: true when the module its
// settings (or its default) name may be trusted, a file name alone then
// replaced in `settings` by the module's path; false, with the reason in
// `why`, when it may not or is not found. Other plug-ins, and settings the
// plug-in refuses without loading anything, pass unchanged.
bool CheckTokenModule(const std::string& plugin, std::vector<uint8_t>& settings, std::string& why);

}  // namespace cv::logon
