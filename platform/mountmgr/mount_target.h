#pragma once
// A folder a file system is mounted on, held by descriptor from the moment
// it is checked (O_PATH | O_NOFOLLOW, found in the folder that holds it).
// Nothing is looked up by path after the check, so no change of the path
// (a renamed parent, the folder swapped for a symbolic link or another
// folder, before or after the mount) can move a mount anywhere else. A mount
// made on it is recorded by its mount ID, and taken down through the held
// folder only while the mount table shows it attached.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/unique_fd.h"

namespace cv {

class MountTarget {
public:
    // An existing folder a user asked for: a directory reached without
    // following a symbolic link anywhere on its path, empty, not a mount
    // point, and owned by `owner` unless owner is 0 (root may name any).
    // ENOENT, ENOTDIR (also for a symbolic link on the way), ENOTEMPTY,
    // EBUSY, EACCES (another user's folder), EINVAL (no folder name at its end).
    static std::error_code OpenFolder(const std::filesystem::path& folder, uint32_t owner, MountTarget& out);
    // The folder `name` in `parent` (root's own, as the drive-letter
    // folders): made (0755) when missing, else held when it is usable as
    // OpenFolder requires.
    static std::error_code MakeFolder(const std::filesystem::path& parent, const std::string& name, MountTarget& out);

    // Attaches a detached mount (DetachedMount) on the folder.
    std::error_code Attach(const UniqueFd& mount);
    // Takes the recorded mount down: without `force`, EBUSY while it is in
    // use (open files, or a mount over it); with it, lazily, together with
    // whatever was mounted over it. Success when it is gone already.
    std::error_code Detach(bool force);
    // The root of the recorded mount, opened and checked to be it, for a
    // syncfs (which may wait on the disk, so it is left to the caller); EBUSY
    // when another mount covers it.
    std::error_code OpenMountRoot(UniqueFd& out) const;
    // A detached copy of the recorded mount, to show the same file system on
    // another folder (a FUSE driver serves one mount of its device only).
    // EBUSY when another mount covers it, ENOENT when none is recorded.
    std::error_code Clone(UniqueFd& copy) const;
    bool attached() const { return mount_id_ != 0; }
    // Removes the folder when MakeFolder made it.
    void RemoveMadeFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    // Takes `parent` over only on success.
    static std::error_code Hold(const std::filesystem::path& path, UniqueFd& parent, const std::string& name,
                                uint32_t owner, MountTarget& out);

    std::filesystem::path path_;  // as named when checked; for logs and queries
    UniqueFd parent_;             // where a folder MakeFolder made is removed from
    std::string name_;
    UniqueFd folder_;
    uint64_t mount_id_ = 0;  // the recorded mount; 0 when none
    bool made_ = false;
};

}  // namespace cv
