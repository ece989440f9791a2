#include "platform/mountmgr/mount_target.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/empty_directory.h"
#include "platform/mountmgr/mount_table.h"

namespace cv {

namespace {

// Mounts stacked over ours are taken down one by one; more than this many
// means someone keeps adding them.
constexpr int kMaxDetachRounds = 16;

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

// The mount IDs the mount table shows (not the unique ones of newer kernels).
bool Describe(int fd, struct statx& out) {
    return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_MNT_ID, &out) == 0;
}

uint64_t MountIdOf(int fd) {
    struct statx info {};
    return Describe(fd, info) ? info.stx_mnt_id : 0;
}

// The path of a held descriptor, for the calls that take a path only.
std::string FdPath(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

const MountEntry* Find(const std::vector<MountEntry>& table, uint64_t id) {
    const auto found = std::find_if(table.begin(), table.end(), [id](const MountEntry& m) { return m.id == id; });
    return found == table.end() ? nullptr : &*found;
}

// The mount on top of `mount`: itself, or the last of those stacked on its root.
const MountEntry* TopOf(const std::vector<MountEntry>& table, const MountEntry* mount) {
    for (int depth = 0; depth < kMaxDetachRounds; ++depth) {
        const auto over = std::find_if(table.begin(), table.end(), [mount](const MountEntry& m) {
            return m.parent_id == mount->id && m.mount_point == mount->mount_point;
        });
        if (over == table.end()) break;
        mount = &*over;
    }
    return mount;
}

}  // namespace

std::error_code MountTarget::OpenFolder(const std::filesystem::path& folder, uint32_t owner, MountTarget& out) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
    const std::string name = normal.filename().string();
    if (!normal.is_absolute() || name.empty() || name == "." || name == "..") return Errno(EINVAL);
    // The folder that holds it is resolved once, following no symbolic link
    // on the way, so the path the requester named is the path mounted on;
    // the folder itself is then found in it, not followed either.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    UniqueFd holder(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, normal.parent_path().c_str(), &how, sizeof how)));
    if (!holder.valid()) return Errno(errno == ELOOP ? ENOTDIR : errno);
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
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
        return Errno(EBUSY);
    }
    if (owner != 0 && info.stx_uid != owner) return Errno(EACCES);
    std::error_code error;
    if (!IsEmptyDirectory(folder.get(), error)) return error ? error : Errno(ENOTEMPTY);
    out.path_ = path;
    out.parent_ = std::move(parent);
    out.name_ = name;
    out.folder_ = std::move(folder);
    out.mount_id_ = 0;
    out.made_ = false;
    return {};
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
    for (int round = 0; mount_id_ != 0; ++round) {
        const std::vector<MountEntry> table = ReadMountTable();
        const MountEntry* ours = Find(table, mount_id_);
        if (ours == nullptr) break;  // gone
        if (round == kMaxDetachRounds) return Errno(EBUSY);
        if (TopOf(table, ours) != ours && !force) return Errno(EBUSY);  // covered by another mount
        // The held folder leads to the mount on top of it: ours, or, forced,
        // one over ours (taken down first, as it sits on our disk).
        if (::umount2(FdPath(folder_).c_str(), force ? MNT_DETACH : 0) != 0) {
            if (errno != EINVAL) return Errno(errno);
            break;  // nothing is mounted on the folder: the ID names another mount now
        }
    }
    mount_id_ = 0;
    return {};
}

std::error_code MountTarget::OpenMountRoot(UniqueFd& out) const {
    const std::vector<MountEntry> table = ReadMountTable();
    const MountEntry* ours = Find(table, mount_id_);
    if (ours == nullptr) return Errno(ENOENT);
    // Where the table says it is, checked to be it.
    UniqueFd root(::open(ours->mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return Errno(errno);
    if (MountIdOf(root.get()) != mount_id_) return Errno(EBUSY);
    out = std::move(root);
    return {};
}

std::error_code MountTarget::Clone(UniqueFd& copy) const {
    UniqueFd root;
    if (std::error_code error = OpenMountRoot(root)) return error;
    copy.Reset(::open_tree(root.get(), "", AT_EMPTY_PATH | OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    return copy.valid() ? std::error_code() : Errno(errno);
}

void MountTarget::RemoveMadeFolder() {
    if (made_ && parent_.valid()) ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
    made_ = false;
}

}  // namespace cv
