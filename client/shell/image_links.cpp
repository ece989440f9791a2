/*
 * Keeps per-user shortcuts to recently opened disk images, as symbolic links named "*.lnk" in an
 * application-data folder that GetAppDataFolder creates when it is missing. CreateImageLink first
 * filters an image by option, extension, removable drive and decoy folder, then skips it if a link
 * to it already exists, and finally claims the first free numbered name. CleanImageLinks and
 * RemoveImageLinks walk the same folder to drop stale links or all of them. Folder walks and
 * removals report errors through error codes instead of throwing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/text.h"
#include "platform/base/user_folders.h"
#include "volume/helpers/disk_info.h"
#include "volume/helpers/paths.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// Upper bound on the numbered names: once "<stem>(9999).lnk" is taken, CreateImageLink stops and
// returns false.
constexpr int kMaxLinkNumber = 9999;

// The extension is compared without case, so "A.LNK" counts as a link name as well.
bool IsLinkName(const fs::path& entry) { return EqualsNoCase(entry.extension().string(), ".lnk"); }

// Where a link points, resolved against its folder; empty when it is no link.
fs::path LinkTarget(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    // A relative target is resolved against the link's folder: target "../img/a.grd" read from
    // folder F becomes "F/../img/a.grd".
    return target.is_absolute() ? target : link.parent_path() / target;
}

bool TargetIsGone(const fs::path& target) {
    struct stat info {};
    // Only a missing file, or a path component that is not a folder, counts as gone. Any other
    // stat failure, such as denied access, keeps the link. stat follows the link chain to the
    // final file.
    return ::stat(target.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool HasLinkTo(const fs::path& folder, std::string_view imagePath) {
    std::error_code ec;
    // If the folder cannot be read, ec is set, the loop does not run, and the result is false.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (IsLinkName(entry.path()) && IsSamePath(LinkTarget(entry.path()).string(), imagePath)) return true;
    }
    return false;
}

}  // namespace

std::string GetAppDataFolder() {
    const fs::path folder = UserDataFolder() / "Orvanta" / "Cryvane";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        // The owner-only mode is set only on a folder created here; an existing folder keeps its
        // permissions.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    return folder.string() + "/";
}

bool IsInFalseDir(std::string_view path) {
    std::string folder = GetFalseDir();
    if (folder.empty() || path.empty()) return false;
    if (folder.back() != '/') folder += '/';
    // The path is rebuilt with its file name inside FalseDir and compared. With FalseDir
    // "/r/decoys", "/r/decoys/secret.grd" matches, while "/r/other/secret.grd" becomes
    // "/r/decoys/secret.grd" and does not match.
    return IsSamePath(path, folder + fs::path(path).filename().string());
}

void CleanImageLinks() {
    const fs::path folder = GetAppDataFolder();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!IsLinkName(entry.path())) continue;
        const fs::path target = LinkTarget(entry.path());
        // A "*.lnk" entry that is not a symbolic link yields an empty target, so it is deleted as
        // well.
        if (target.empty() || TargetIsGone(target)) fs::remove(entry.path(), ec);
    }
}

void RemoveImageLinks() {
    const fs::path folder = GetAppDataFolder();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Unlike CleanImageLinks, this keeps regular files named "*.lnk"; only actual symbolic
        // links are removed.
        if (IsLinkName(entry.path()) && entry.is_symlink(ec)) fs::remove(entry.path(), ec);
    }
}

bool CreateImageLink(std::string_view imagePath) {
    // The path is made absolute and normalized so that different spellings of the same image give
    // one target string for HasLinkTo, and the stored link never depends on the working directory.
    const fs::path image = fs::absolute(fs::path(imagePath)).lexically_normal();
    if (GetDontCreateImageLinks() != 0 || !EqualsNoCase(image.extension().string(), ".grd") ||
        IsRemovableDrive(image.string()) || IsInFalseDir(image.string())) {
        return false;
    }
    const fs::path folder = GetAppDataFolder();
    if (HasLinkTo(folder, image.string())) return false;
    const std::string stem = image.stem().string();
    // symlink(2) never replaces: the first free name wins, also against
    // another program making links at the same time.
    for (int number = 1; number <= kMaxLinkNumber; ++number) {
        const std::string name = number == 1 ? stem + ".lnk" : stem + "(" + std::to_string(number) + ").lnk";
        if (::symlink(image.c_str(), (folder / name).c_str()) == 0) return true;
        // Any failure other than a taken name, such as an unwritable folder, ends the attempt at
        // once.
        if (errno != EEXIST) return false;
    }
    return false;
}

void ClearImageHistory() {
    // Zero means the option is unset, and the history is left as it is.
    if (GetDontSaveBrowseHistory() == 0) return;
    for (const char* extension : {".grd", "kcp", "bcp"}) ClearFileHistory(extension);
}

void ClearBrowseHistory() { ClearImageHistory(); }

}  // namespace cv::volume
