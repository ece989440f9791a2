#include "platform/mountmgr/partition_mounts.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/base/unique_fd.h"

namespace cv {
namespace {

struct OptionFlag {
    std::string_view name;
    unsigned long flag;
};

// Options of the mount itself ("rw" sets nothing).
constexpr OptionFlag kMountFlags[] = {
    {"ro", MS_RDONLY},       {"nosuid", MS_NOSUID},         {"nodev", MS_NODEV},       {"noexec", MS_NOEXEC},
    {"noatime", MS_NOATIME}, {"nodiratime", MS_NODIRATIME}, {"relatime", MS_RELATIME}, {"strictatime", MS_STRICTATIME},
};
// Options of the file system that mount(2) takes as flags.
constexpr OptionFlag kSuperFlags[] = {
    {"ro", MS_RDONLY},         {"sync", MS_SYNCHRONOUS}, {"dirsync", MS_DIRSYNC},
    {"lazytime", MS_LAZYTIME}, {"mand", MS_MANDLOCK},
};

constexpr unsigned long kPerMountFlags =
    MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME | MS_NODIRATIME | MS_RELATIME | MS_STRICTATIME;

std::error_code Errno(int error) { return {error, std::generic_category()}; }

template <class Each>
void ForEachOption(std::string_view list, Each each) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        each(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
}

template <size_t N>
std::optional<unsigned long> FlagOf(const OptionFlag (&table)[N], std::string_view option) {
    for (const OptionFlag& known : table) {
        if (known.name == option) return known.flag;
    }
    return std::nullopt;
}

// A folder held without following a symbolic link anywhere on its path: a
// partition's contents may have changed while it was offline, so no link it
// holds may move a mount elsewhere.
UniqueFd HoldFolder(const std::filesystem::path& folder, int from = AT_FDCWD) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (from != AT_FDCWD) how.resolve |= RESOLVE_BENEATH;
    return UniqueFd(static_cast<int>(::syscall(SYS_openat2, from, folder.c_str(), &how, sizeof how)));
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The source to mount from: the device's name as the table showed it while
// it still names that device (so the table and the tools show it the same
// way), else the device itself through its descriptor.
std::string SourceOf(int device, const PartitionMount& mount) {
    struct stat held {
    }, named{};
    if (::fstat(device, &held) == 0 && ::stat(mount.source.c_str(), &named) == 0 && S_ISBLK(named.st_mode) &&
        named.st_rdev == held.st_rdev) {
        return mount.source;
    }
    return FdPath(device);
}

std::error_code MountWhole(int device, const PartitionMount& mount, const std::string& target) {
    const std::string source = SourceOf(device, mount);
    if (::mount(source.c_str(), target.c_str(), mount.type.c_str(), mount.flags, mount.data.c_str()) == 0) return {};
    // Options the kernel showed but does not take back: the file system's defaults.
    if (errno == EINVAL && !mount.data.empty() &&
        ::mount(source.c_str(), target.c_str(), mount.type.c_str(), mount.flags, nullptr) == 0) {
        return {};
    }
    return Errno(errno);
}

std::error_code MountBind(const std::filesystem::path& wholeRoot, const PartitionMount& mount,
                          const std::string& target) {
    const UniqueFd whole = HoldFolder(wholeRoot);
    const std::string inside = std::filesystem::path(mount.root).relative_path().string();
    const UniqueFd folder = whole.valid() ? HoldFolder(inside.empty() ? "." : inside, whole.get()) : UniqueFd();
    if (!folder.valid()) return Errno(errno);
    if (::mount(FdPath(folder.get()).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return Errno(errno);
    if ((mount.flags & kPerMountFlags) == 0) return {};
    // A remount names the new mount's root, not the folder beneath it.
    const UniqueFd bound = HoldFolder(mount.point);
    if (!bound.valid()) return Errno(errno);
    const std::string at = FdPath(bound.get());
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | (mount.flags & kPerMountFlags), nullptr) != 0) {
        return Errno(errno);
    }
    return {};
}

// A whole mount of the file system for bind mounts to come from when none of
// its own is one: in a private folder, taken away lazily at the end.
class ScratchMount {
public:
    ~ScratchMount() {
        if (folder_.empty()) return;
        ::umount2(folder_.c_str(), MNT_DETACH);
        ::rmdir(folder_.c_str());
    }
    std::error_code Make(int device, const PartitionMount& like) {
        char folder[] = "/tmp/cvpartXXXXXX";
        if (::mkdtemp(folder) == nullptr) return Errno(errno);
        // Read-write unless the file system is mounted read-only elsewhere,
        // which a second mount of it must follow.
        PartitionMount whole{like.point, like.type, like.source, "/", 0, like.data};
        std::error_code error = MountWhole(device, whole, folder);
        if (error) {
            whole.flags = MS_RDONLY;
            error = MountWhole(device, whole, folder);
        }
        if (error) {
            ::rmdir(folder);
            return error;
        }
        folder_ = folder;
        return {};
    }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

}  // namespace

void MountOptionsOf(std::string_view options, std::string_view superOptions, unsigned long& flags, std::string& data) {
    flags = 0;
    data.clear();
    ForEachOption(options, [&](std::string_view option) { flags |= FlagOf(kMountFlags, option).value_or(0); });
    ForEachOption(superOptions, [&](std::string_view option) {
        if (option.empty() || option == "rw" || option == "seclabel") return;
        if (const std::optional<unsigned long> flag = FlagOf(kSuperFlags, option)) {
            flags |= *flag;
            return;
        }
        if (!data.empty()) data += ',';
        data += option;
    });
}

std::vector<PartitionMount> PartitionMountsOf(const std::vector<MountEntry>& table, dev_t rdev) {
    const std::string device = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    std::vector<PartitionMount> mounts;
    for (const MountEntry& entry : table) {
        if (entry.device != device) continue;
        PartitionMount mount{entry.mount_point, entry.type, entry.source, entry.root, 0, {}};
        MountOptionsOf(entry.options, entry.super_options, mount.flags, mount.data);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::error_code UnmountPartition(int device, const std::vector<PartitionMount>& mounts) {
    for (size_t done = 0; done < mounts.size(); ++done) {
        const PartitionMount& mount = mounts[mounts.size() - 1 - done];
        if (::umount2(mount.point.c_str(), UMOUNT_NOFOLLOW) == 0) continue;
        const std::error_code error = Errno(errno);
        const std::vector<PartitionMount> unmounted(mounts.end() - static_cast<std::ptrdiff_t>(done), mounts.end());
        RemountPartition(device, unmounted);
        return error;
    }
    return {};
}

std::error_code RemountPartition(int device, const std::vector<PartitionMount>& mounts) {
    std::error_code first;
    std::optional<std::filesystem::path> wholeRoot;
    ScratchMount scratch;
    for (const PartitionMount& mount : mounts) {
        const UniqueFd target = HoldFolder(mount.point);
        std::error_code error = target.valid() ? std::error_code() : Errno(errno);
        const bool whole = mount.root == "/";
        if (!error && !whole && !wholeRoot) {
            error = scratch.Make(device, mount);
            if (!error) wholeRoot = scratch.folder();
        }
        if (!error) {
            const std::string at = FdPath(target.get());
            error = whole ? MountWhole(device, mount, at) : MountBind(*wholeRoot, mount, at);
        }
        if (!error && whole && !wholeRoot) wholeRoot = mount.point;
        if (error && !first) first = error;
    }
    return first;
}

}  // namespace cv
