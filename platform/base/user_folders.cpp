/*
 * Resolves the calling user's config, data, cache and home folders. Each XDG folder comes from its
 * variable when that holds an absolute path, else from the home folder plus a fixed relative part.
 * The home folder comes from HOME when it is absolute, else from the user database entry for the
 * effective uid, else "/".
 */
#include "platform/base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace cv {
namespace {

std::filesystem::path HomeFolder() {
    const char* home = std::getenv("HOME");
    // A relative or empty HOME is skipped rather than resolved against the working directory.
    if (home != nullptr && home[0] == '/') return home;
    // The lookup is by effective uid, so a process running under a changed effective uid gets that
    // user's home.
    const passwd* entry = ::getpwuid(::geteuid());
    // Without an entry or home directory the result is "/", so every caller still gets an absolute
    // path.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path XdgFolder(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    return HomeFolder() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path UserHomeFolder() { return HomeFolder(); }

}  // namespace cv
