/*
 * Swaps a user folder for a symbolic link and back, working through one descriptor on the folder's
 * parent, so every later step names entries relative to it. Redirecting makes the link under the
 * kept name first, then exchanges it with the folder or renames it into an empty place. Restoring
 * exchanges them back and removes the link. Each change is followed by an fsync of the parent, and
 * RedirectStep marks the stages in between.
 */
#include "cvscratch/redirect/folder_links.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cvscratch/redirect/redirect_steps.h"
#include "platform/base/unique_fd.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"

namespace cv::scratch {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// The folder's parent, opened without following a link in its last part, and
// the folder's own name in it.
struct Place {
    UniqueFd parent;
    std::string name;
    // The kept name sits in the same parent, so every rename between it and the folder's name
    // stays within one directory.
    std::string kept;
};

bool OpenPlace(const std::string& folder, Place& out) {
    const std::filesystem::path path(folder);
    if (!path.is_absolute() || !path.has_filename()) return false;
    // O_NOFOLLOW refuses a link only as the parent path's last part; a failed open leaves the
    // descriptor negative, and that is the result.
    out.parent.Reset(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    out.name = path.filename().string();
    out.kept = out.name + kKeptSuffix;
    return out.parent.get() >= 0;
}

bool Exists(const Place& place, const std::string& name, struct stat* st = nullptr) {
    struct stat local {};
    return ::fstatat(place.parent.get(), name.c_str(), st != nullptr ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsLinkTo(const Place& place, const std::string& name, const std::string& target) {
    if (target.empty()) return false;
    // The buffer holds one byte more than the target, so a longer link text gives a longer length:
    // target /mnt/T/Cache (12 bytes) against a link to /mnt/T/Cache2 reads 13 and does not match.
    // readlinkat fails on anything that is not a link.
    std::string buffer(target.size() + 1, '\0');
    const ssize_t length = ::readlinkat(place.parent.get(), name.c_str(), buffer.data(), buffer.size());
    return length == static_cast<ssize_t>(target.size()) && buffer.compare(0, target.size(), target) == 0;
}

// A folder of another file system is a mount point: never swapped away.
bool IsMountPoint(const Place& place, const struct stat& st) {
    struct stat parent {};
    // A directory whose device differs from its parent's is on another file system.
    return S_ISDIR(st.st_mode) && ::fstat(place.parent.get(), &parent) == 0 && parent.st_dev != st.st_dev;
}

void SyncParent(const Place& place) { ::fsync(place.parent.get()); }

}  // namespace

void RedirectFolderLink(const std::string& folder, const std::string& target) {
    if (folder.empty() || target.empty()) return;
    // Creating the path also makes sure its parent exists and can be opened.
    volume::CreateDirectoryPath(folder, 0700);
    Place place;
    if (!OpenPlace(folder, place)) {
        CV_LOG(Log(), "Cannot open the folder holding %s: %s\n", folder.c_str(), std::strerror(errno));
        return;
    }
    // Already linked to the target, so a second call changes nothing.
    if (IsLinkTo(place, place.name, target)) return;
    struct stat st {};
    const bool exists = Exists(place, place.name, &st);
    // Anything other than a directory or a link, such as a regular file, stays in place.
    if (exists && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        CV_LOG(Log(), "%s is no folder: left alone\n", folder.c_str());
        return;
    }
    if (exists && IsMountPoint(place, st)) {
        CV_LOG(Log(), "%s is a mount point: left alone\n", folder.c_str());
        return;
    }
    // An existing kept name stops the redirect, so nothing at that name is ever replaced.
    if (Exists(place, place.kept)) {
        CV_LOG(Log(), "%s%s exists: %s left alone\n", folder.c_str(), kKeptSuffix, folder.c_str());
        return;
    }
    if (::symlinkat(target.c_str(), place.parent.get(), place.kept.c_str()) != 0) {
        CV_LOG(Log(), "Cannot link %s to %s: %s\n", folder.c_str(), target.c_str(), std::strerror(errno));
        return;
    }
    RedirectStep("link made");
    const int dir = place.parent.get();
    // With something at the name, RENAME_EXCHANGE swaps link and entry in one step and the old
    // entry ends under the kept name. With nothing there, RENAME_NOREPLACE moves the link in, but
    // fails if something has appeared meanwhile.
    const int swapped = exists ? ::renameat2(dir, place.kept.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE)
                               : ::renameat2(dir, place.kept.c_str(), dir, place.name.c_str(), RENAME_NOREPLACE);
    // On failure the new link under the kept name is removed again, leaving the folder as it was.
    if (swapped != 0) {
        CV_LOG(Log(), "Cannot put the link in place of %s: %s\n", folder.c_str(), std::strerror(errno));
        ::unlinkat(dir, place.kept.c_str(), 0);
        SyncParent(place);
        return;
    }
    SyncParent(place);
    RedirectStep("link swapped");
    CV_LOG(Log(), "%s links to %s\n", folder.c_str(), target.c_str());
}

void RestoreFolderLink(const std::string& folder, const std::string& target) {
    Place place;
    if (folder.empty() || target.empty() || !OpenPlace(folder, place)) return;
    const int dir = place.parent.get();
    // The name is not our link: only a link of ours under the kept name, left by a redirect that
    // stopped before its swap, is removed; nothing else changes.
    if (!IsLinkTo(place, place.name, target)) {
        if (IsLinkTo(place, place.kept, target)) {
            ::unlinkat(dir, place.kept.c_str(), 0);
            SyncParent(place);
        }
        if (Exists(place, place.name) && Exists(place, place.kept)) {
            CV_LOG(Log(), "%s is not our link: it and %s%s are left alone\n", folder.c_str(), folder.c_str(),
                   kKeptSuffix);
        }
        return;
    }
    // With a kept entry, the exchange brings it back and puts the link under the kept name, which
    // is removed only if it still points at the target; with none, the link itself is unlinked.
    if (Exists(place, place.kept)) {
        if (::renameat2(dir, place.kept.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) != 0) {
            CV_LOG(Log(), "Cannot bring back %s: %s\n", folder.c_str(), std::strerror(errno));
            return;
        }
        SyncParent(place);
        RedirectStep("folder swapped back");
        if (IsLinkTo(place, place.kept, target)) ::unlinkat(dir, place.kept.c_str(), 0);
    } else {
        ::unlinkat(dir, place.name.c_str(), 0);
    }
    SyncParent(place);
    CV_LOG(Log(), "%s is back\n", folder.c_str());
}

}  // namespace cv::scratch
