#include "platform/mountmgr/mount_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace cv {

namespace {

// Unique mount IDs where the kernel has them (6.8 and later); the older,
// reusable ones elsewhere. The same kind is asked for every time.
constexpr unsigned kMountIdUnique = 0x4000;  // STATX_MNT_ID_UNIQUE
// Mounts stacked over ours are taken down one by one; more than this many
// means someone keeps adding them.
constexpr int kMaxDetachRounds = 16;

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

bool Describe(int fd, struct statx& out) {
    return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_MNT_ID | kMountIdUnique,
                   &out) == 0;
}

uint64_t MountIdOf(int fd) {
    struct statx info {};
    return Describe(fd, info) ? info.stx_mnt_id : 0;
}

bool IsEmptyFolder(int folder, std::error_code& error) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        error = Errno(errno);
        if (listing >= 0) ::close(listing);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The path of a held descriptor, for the calls that take a path only.
std::string FdPath(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace

std::error_code MountTarget::OpenFolder(const std::filesystem::path& folder, uint32_t owner, MountTarget& out) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
    const std::string name = normal.filename().string();
    if (!normal.is_absolute() || name.empty() || name == "." || name == "..") return Errno(EINVAL);
    // The folder that holds it is resolved once; the folder itself is then
    // found in it without following a symbolic link.
    UniqueFd holder(::open(normal.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!holder.valid()) return Errno(errno);
    return Hold(normal, holder, name, owner, out);
}

std::error_code MountTarget::MakeFolder(const std::filesystem::path& parent, const std::string& name,
                                        MountTarget& out) {
    UniqueFd holder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!holder.valid()) return Errno(errno);
    const bool made = ::mkdirat(holder.get(), name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) return Errno(errno);
    const int folderOf = holder.get();
    const std::error_code error = Hold(parent / name, holder, name, 0, out);
    if (made && error) ::unlinkat(folderOf, name.c_str(), AT_REMOVEDIR);
    out.made_ = made && !error;
    return error;
}

std::error_code MountTarget::Hold(const std::filesystem::path& path, UniqueFd& parent, const std::string& name,
                                  uint32_t owner, MountTarget& out) {
    UniqueFd folder(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return Errno(errno == ELOOP ? ENOTDIR : errno);
    struct statx info {};
    if (!Describe(folder.get(), info)) return Errno(errno);
    if (!S_ISDIR(info.stx_mode)) return Errno(ENOTDIR);
    if (owner != 0 && info.stx_uid != owner) return Errno(EACCES);
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
        return Errno(EBUSY);
    }
    std::error_code error;
    if (!IsEmptyFolder(folder.get(), error)) return error ? error : Errno(ENOTEMPTY);
    out.path_ = path;
    out.parent_ = std::move(parent);
    out.name_ = name;
    out.folder_ = std::move(folder);
    out.underlying_id_ = info.stx_mnt_id;
    out.mount_id_ = 0;
    out.made_ = false;
    return {};
}

uint64_t MountTarget::TopMountId() const {
    // Looked up in the held parent: the name cannot change while a mount
    // sits on it, and the lookup passes into the mounts stacked there.
    const UniqueFd top(::openat(parent_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return top.valid() ? MountIdOf(top.get()) : 0;
}

std::error_code MountTarget::Attach(const UniqueFd& mount) {
    if (!folder_.valid()) return Errno(EBADF);
    if (::move_mount(mount.get(), "", folder_.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        return Errno(errno);
    }
    mount_id_ = MountIdOf(mount.get());
    return {};
}

std::error_code MountTarget::Detach(bool force) {
    if (mount_id_ == 0) return {};
    for (int round = 0; round < kMaxDetachRounds; ++round) {
        const uint64_t top = TopMountId();
        if (top == underlying_id_ || top == 0) break;  // nothing mounted on the folder any more
        if (top != mount_id_ && !force) return Errno(EBUSY);  // covered by another mount
        // The held folder leads to the mount on top of it.
        if (::umount2(FdPath(folder_).c_str(), force ? MNT_DETACH : 0) != 0) {
            if (errno == EINVAL) break;  // nothing is mounted there
            return Errno(errno);
        }
        // Ours was on top and is gone; had another been put over it
        // meanwhile, that one went instead and ours is taken next round.
        if (top == mount_id_ && TopMountId() != mount_id_) break;
    }
    if (TopMountId() == mount_id_) return Errno(EBUSY);
    mount_id_ = 0;
    return {};
}

std::error_code MountTarget::Sync() const {
    const UniqueFd top(::openat(parent_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return Errno(errno);
    if (MountIdOf(top.get()) != mount_id_) return Errno(EBUSY);
    return ::syncfs(top.get()) == 0 ? std::error_code() : Errno(errno);
}

void MountTarget::RemoveMadeFolder() {
    if (made_ && parent_.valid()) ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
    made_ = false;
}

}  // namespace cv
