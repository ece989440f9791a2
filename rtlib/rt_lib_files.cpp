/*
 * Finds files by a "<folder>/<glob>" pattern and opens configuration files. searchFiles splits the
 * pattern into a folder and a glob, then hands both to Search. When asked to recurse, Search first
 * descends into the subfolders and only then reports the matching files of the current folder.
 * openIni prefers a copy of a relative name in the shared etc folder and otherwise opens the name
 * as given.
 */
#include <fnmatch.h>
#include <limits.h>

#include <filesystem>

#include "platform/base/state_root.h"
#include "rtlib/rt_lib.h"

namespace fs = std::filesystem;

namespace {

bool Search(const fs::path& folder, const std::string& glob, RTLib::FoundFile found, void* user, int userInt,
            bool recursive) {
    std::error_code ec;
    if (recursive) {
        // A folder that cannot be opened or read sets ec, which ends the loop quietly instead of
        // failing the search.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            // is_symlink checks the entry itself, so a link to a folder is skipped even though
            // is_directory follows it.
            if (name[0] == '.' || !it->is_directory(typeError) || it->is_symlink(typeError)) continue;
            if (!Search(it->path(), glob, found, user, userInt, true)) return false;
        }
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        // FNM_PERIOD keeps wildcards from matching a leading dot, so "*" does not report hidden
        // files.
        if (fnmatch(glob.c_str(), it->path().filename().c_str(), FNM_PERIOD) != 0) continue;
        // A path this long stops the whole search with false, even though files found earlier were
        // already reported.
        if (it->path().native().size() >= PATH_MAX) return false;
        found(it->path().c_str(), user, userInt);
    }
    return true;
}

}  // namespace

bool RTLib::searchFiles(const char* pattern, FoundFile found, void* user, int userInt, bool recursive) {
    if (!pattern || !found) return false;
    const fs::path path(pattern);
    if (path.native().size() >= PATH_MAX) return false;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return Search(folder, path.filename().string(), found, user, userInt, recursive);
}

FILE* RTLib::openIni(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    const fs::path shared = cv::StatePath("etc") / name;
    std::error_code ec;
    // Only relative names are tried in the shared folder; an absolute name is always opened
    // exactly as given.
    if (fs::path(name).is_relative() && fs::exists(shared, ec)) return std::fopen(shared.c_str(), mode);
    return std::fopen(name, mode);
}
