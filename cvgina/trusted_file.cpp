/*
 * Checks that a file the logon runs, and every link leading to it, can be changed only by root or
 * the effective user (the TrustedOwner rule). ResolveTrustedLinks walks an absolute path one part
 * at a time, as the kernel does, and checks each link it meets together with the folders above it.
 * It returns a path without links. IsTrustedFile then checks that final regular file and, through
 * TrustedFolders, each folder up to "/". Every refusal leaves its reason in `why`.
 */
#include "cvgina/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace cv::logon {

namespace {

// Counted over all links in one resolution, so a loop ends after 8 links.
constexpr int kMaxLinks = 8;

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// The folder and every folder above it, as IsTrustedFile asks of them.
bool TrustedFolders(const std::filesystem::path& start, std::string& why) {
    struct stat st {};
    // Walks upwards, for example /usr/lib, then /usr, then /. Because parent_path of "/" is "/",
    // the check at the loop's end stops after the root has been checked.
    for (auto folder = start;; folder = folder.parent_path()) {
        // lstat makes a folder that is really a link fail S_ISDIR.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "not a folder: " + folder.string();
            return false;
        }
        const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // The owner must pass in every case. Group or other write access is allowed only with the
        // sticky bit, so 01777 passes while 0777 and 0775 are refused.
        if (!TrustedOwner(st.st_uid) || (shared && (st.st_mode & S_ISVTX) == 0)) {
            why = "folder owned by another user or writable by others: " + folder.string();
            return false;
        }
        if (folder == folder.parent_path()) return true;
    }
}

// Pushes parts last to first, so "a/b" puts a then b in front of the parts still waiting. A link's
// target is therefore walked before the rest of the original path.
void PushFront(std::deque<std::filesystem::path>& parts, const std::filesystem::path& path) {
    if (path.empty()) return;
    for (auto part = std::prev(path.end());; --part) {
        parts.push_front(*part);
        if (part == path.begin()) return;
    }
}

}  // namespace

bool IsTrustedFile(const std::filesystem::path& path, std::string& why) {
    if (!path.is_absolute()) {
        why = "not an absolute path: " + path.string();
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file: " + path.string();
        return false;
    }
    // Unlike a folder, the file gets no sticky-bit exception: any group or other write bit refuses
    // it.
    if (!TrustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "owned by another user or writable by others: " + path.string();
        return false;
    }
    // lstat above means a link at `path` is not a regular file, so callers resolve links first.
    return TrustedFolders(path.parent_path(), why);
}

std::filesystem::path ResolveTrustedLinks(const std::filesystem::path& path, std::string& why) {
    if (!path.is_absolute()) {
        why = "not an absolute path: " + path.string();
        return {};
    }
    // Component by component, as the kernel walks: `resolved` never holds a
    // link, so ".." is its parent folder.
    std::deque<std::filesystem::path> parts;
    // relative_path drops the root, so the walk starts at "/" with the first name under it.
    PushFront(parts, path.relative_path());
    std::filesystem::path resolved = "/";
    for (int links = 0; !parts.empty();) {
        const std::filesystem::path part = parts.front();
        parts.pop_front();
        // Repeated separators do not produce parts, but a trailing separator gives an empty one.
        // Empty parts and "." leave the position unchanged.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Since `resolved` holds no link, its parent is the folder the kernel reaches. At "/",
            // ".." stays at "/".
            resolved = resolved.parent_path();
            continue;
        }
        const std::filesystem::path next = resolved / part;
        struct stat st {};
        // lstat examines the entry itself, so a link is seen as a link rather than as its target.
        if (::lstat(next.c_str(), &st) != 0) {
            why = "missing: " + next.string();
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMaxLinks) {
            why = "too many links: " + path.string();
            return {};
        }
        // The link's owner and the folder holding it, plus every folder above that, must pass. The
        // detailed folder reason is dropped in favour of naming the link. A final file that is not
        // a link is left for IsTrustedFile to check.
        if (std::string folderWhy; !TrustedOwner(st.st_uid) || !TrustedFolders(resolved, folderWhy)) {
            why = "a link another user may change: " + next.string();
            return {};
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(next, error);
        if (error || target.empty()) {
            why = "unreadable link: " + next.string();
            return {};
        }
        // A relative target continues from the link's folder, because `resolved` was not advanced
        // to `next`.
        if (target.is_absolute()) resolved = "/";
        PushFront(parts, target.relative_path());
    }
    // The result may be a folder or any entry that is not a link. For "lib/folder/../module.so",
    // the walk reaches lib/deep/inner, then lib/deep, then lib/deep/module.so.
    return resolved;
}

}  // namespace cv::logon
