/*
 * Finds a module given by a bare name. The loader's own search is tried first, unless
 * LD_LIBRARY_PATH holds a relative or empty folder; then each folder of kModuleFolders is tried in
 * turn. CanStoreModuleText uses the same search to decide whether a settings text may be kept.
 */
#include "tokenplugins/pkcs11/module_search.h"

#include <sys/auxv.h>

#include <cstdlib>
#include <string_view>

#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/settings_block.h"

namespace cvt::pkcs11 {

namespace {

bool TryLoad(const std::string& path, cv::lib::SharedLibrary& library) {
    PKCS_LOG("Loading driver DLL: %s ...\n", path.c_str());
    if (library.Load(path)) return true;
    PKCS_LOG("%s\n", library.error().c_str());
    return false;
}

}  // namespace

bool LoaderSearchIsSafe() {
    // Programs run with raised rights have LD_LIBRARY_PATH ignored by the loader.
    if (::getauxval(AT_SECURE) != 0) return true;
    const char* variable = std::getenv("LD_LIBRARY_PATH");
    if (variable == nullptr || *variable == '\0') return true;
    std::string_view folders(variable);
    for (;;) {
        // Both ':' and ';' split folders. "/opt/lib::x" fails at its empty second entry, which the
        // loader would treat as the current folder.
        const size_t end = folders.find_first_of(":;");
        const std::string_view folder = folders.substr(0, end);
        if (folder.empty() || folder.front() != '/') return false;
        if (end == std::string_view::npos) return true;
        folders.remove_prefix(end + 1);
    }
}

bool LoadModuleByName(const std::string& name, cv::lib::SharedLibrary& library) {
    if (name.empty()) return false;
    if (!LoaderSearchIsSafe()) {
        PKCS_LOG("LD_LIBRARY_PATH names a relative folder: %s is not looked up by the loader\n", name.c_str());
    } else if (TryLoad(name, library)) {
        return true;
    }
    for (const char* folder : kModuleFolders) {
        // This is plain concatenation, so each kModuleFolders entry must end with its separator.
        if (TryLoad(folder + name, library)) return true;
    }
    return false;
}

bool CanStoreModuleText(const std::string& text, const std::string& defaultModule) {
    if (text.empty() || text == defaultModule || IsAbsoluteModulePath(text)) return true;
    cv::lib::SharedLibrary probe;
    // A bare name is accepted only when it actually loads.
    return IsBareModuleName(text) && LoadModuleByName(text, probe);
}

}  // namespace cvt::pkcs11
