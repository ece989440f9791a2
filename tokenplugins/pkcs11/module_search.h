#pragma once
// Finding a build's default module, which the settings name by file name
// only: first through the dynamic loader's own search (LD_LIBRARY_PATH, the
// loader's cache, the system's library folders), then in the folders where
// Debian keeps PKCS #11 modules. The current folder is never searched: where
// LD_LIBRARY_PATH names a relative or empty folder (which the loader would
// take from the current folder), the loader's search is skipped.
#include <string>

#include "platform/library/shared_library.h"

namespace cvt::pkcs11 {

inline constexpr const char* kModuleFolders[] = {"/usr/lib/pkcs11/", "/usr/lib/x86_64-linux-gnu/pkcs11/"};

// Whether the loader's search by file name stays away from the current folder.
bool LoaderSearchIsSafe();

// Loads the module of that file name; false when no place has it.
bool LoadModuleByName(const std::string& name, cv::lib::SharedLibrary& library);

// Whether the settings dialog may store the text of its path field: empty or
// the build's default module (the default is kept), an absolute path, or a
// file name that LoadModuleByName finds. A relative path never is.
bool CanStoreModuleText(const std::string& text, const std::string& defaultModule);

}  // namespace cvt::pkcs11
