/*
 * Decides whether the PKCS #11 module of a known plug-in build may be loaded. The plug-in's file
 * name selects its BuildProfile, and ReadSettings gives the module name, or the build's default
 * when the block is empty. A bare name is looked up in kLogonModuleFolders, its links are resolved
 * by ResolveTrustedLinks, and the final file is checked by IsTrustedFile. For a bare name, the
 * settings are then rewritten to the found path, so the plug-in loads the path that was checked
 * and not whatever the loader's own search would find.
 */
#include "cvgina/token_module_check.h"

#include <sys/stat.h>

#include <filesystem>

#include "cvgina/trusted_file.h"
#include "tokenplugins/pkcs11/build_profile.h"
#include "tokenplugins/pkcs11/settings_block.h"

namespace cv::logon {

namespace {

namespace pkcs11 = cvt::pkcs11;

const pkcs11::BuildProfile* PkcsBuildOf(const std::string& plugin) {
    for (const pkcs11::BuildProfile& build : pkcs11::kBuilds) {
        // The whole file name must equal the build's name plus ".so", so a name with a folder in
        // front never matches.
        if (plugin == std::string(build.name) + ".so") return &build;
    }
    return nullptr;
}

// The first of the logon's module folders that holds the name; empty when none does.
std::filesystem::path FindModule(const std::string& name) {
    for (const char* folder : kLogonModuleFolders) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        struct stat st {};
        // lstat also counts a link as found; the link is resolved and checked afterwards. The
        // first folder in kLogonModuleFolders' order wins.
        if (::lstat(candidate.c_str(), &st) == 0) return candidate;
    }
    return {};
}

}  // namespace

bool CheckTokenModule(const std::string& plugin, std::vector<uint8_t>& settings, std::string& why) {
    const pkcs11::BuildProfile* build = PkcsBuildOf(plugin);
    if (build == nullptr) return true;
    std::string named;
    switch (pkcs11::ReadSettings(settings.data(), static_cast<int>(settings.size()), &named)) {
        case pkcs11::SettingsBlock::kNullWithSize:
        case pkcs11::SettingsBlock::kMalformed: return true;
        // The default module is then handled like a name from the settings: bare or absolute.
        case pkcs11::SettingsBlock::kEmpty: named = build->defaultModule; break;
        case pkcs11::SettingsBlock::kPath: break;
    }
    const bool bare = pkcs11::IsBareModuleName(named);
    if (!bare && !pkcs11::IsAbsoluteModulePath(named)) return true;
    const std::filesystem::path module = bare ? FindModule(named) : std::filesystem::path(named);
    if (module.empty()) {
        why = "no module " + named + " in the system's library folders";
        return false;
    }
    // `module` may itself be a link, while `file` is its link-free target, and only that target is
    // checked as a file.
    const std::filesystem::path file = ResolveTrustedLinks(module, why);
    if (file.empty() || !IsTrustedFile(file, why)) return false;
    if (bare) {
        const std::string path = module.string();
        // The path and its terminating NUL must fit in kMaxSettings bytes, so a length equal to
        // the limit is already refused.
        if (path.size() >= pkcs11::kMaxSettings) {
            why = "module path too long: " + path;
            return false;
        }
        settings.assign(path.begin(), path.end());
        settings.push_back(0);
    }
    return true;
}

}  // namespace cv::logon
