#include "platform/mountmgr/file_system_mount.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/state_root.h"

extern char** environ;

namespace cv {
namespace {

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

// The kernel's names for a type, in order of preference.
std::vector<std::string> KernelTypes(const std::string& type) {
    std::vector<std::string> types{type};
    if (type == "ntfs") {
        types.push_back("ntfs3");
    }
    return types;
}

std::filesystem::path MountHelper(const std::string& type) {
    for (const char* folder : {"/sbin", "/usr/sbin", "/bin", "/usr/bin"}) {
        std::filesystem::path helper = std::filesystem::path(folder) / ("mount." + type);
        if (::access(helper.c_str(), X_OK) == 0) {
            return helper;
        }
    }
    return {};
}

// With the kernel's driver for `type`: ENODEV when the kernel has none.
std::error_code KernelMount(const std::filesystem::path& device, const std::string& type, bool read_only,
                            UniqueFd& mount) {
    UniqueFd context(::fsopen(type.c_str(), FSOPEN_CLOEXEC));
    if (!context.valid()) {
        return Errno(errno);
    }
    if (::fsconfig(context.get(), FSCONFIG_SET_STRING, "source", device.c_str(), 0) != 0 ||
        (read_only && ::fsconfig(context.get(), FSCONFIG_SET_FLAG, "ro", nullptr, 0) != 0) ||
        ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        return Errno(errno);
    }
    const unsigned attributes = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (read_only ? MOUNT_ATTR_RDONLY : 0);
    mount.Reset(::fsmount(context.get(), FSMOUNT_CLOEXEC, attributes));
    return mount.valid() ? std::error_code() : Errno(errno);
}

std::error_code RunHelper(const std::filesystem::path& helper, const std::filesystem::path& device,
                          const std::filesystem::path& target, bool read_only) {
    const std::string options = read_only ? "nosuid,nodev,ro" : "nosuid,nodev";
    const char* argv[] = {helper.c_str(), device.c_str(), target.c_str(), "-o", options.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ);
    if (spawned != 0) {
        return std::error_code(spawned, std::system_category());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

// A helper mounts on a path: a fresh folder of root's own, from which the
// mount is cloned detached and the folder's own mount taken down.
std::error_code HelperMount(const std::filesystem::path& helper, const std::filesystem::path& device,
                            bool read_only, UniqueFd& mount) {
    const std::filesystem::path staging = RunDir() / "mount-staging";
    if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) {
        return Errno(errno);
    }
    std::string folder = (staging / "XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return Errno(errno);
    }
    std::error_code error = RunHelper(helper, device, folder, read_only);
    if (!error) {
        mount.Reset(::open_tree(AT_FDCWD, folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
        if (!mount.valid()) {
            error = Errno(errno);
        }
        ::umount2(folder.c_str(), MNT_DETACH);
    }
    ::rmdir(folder.c_str());
    return error;
}

}  // namespace

std::string ProbeFileSystem(const std::filesystem::path& device) {
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) {
        return {};
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE);
    std::string type;
    const char* usage = nullptr;
    const char* found = nullptr;
    // safeprobe: an ambiguous result (two signatures) counts as nothing found.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "USAGE", &usage, nullptr) == 0 &&
        std::string(usage) == "filesystem" && blkid_probe_lookup_value(probe, "TYPE", &found, nullptr) == 0) {
        type = found;
    }
    blkid_free_probe(probe);
    return type;
}

std::error_code DetachedMount(const std::filesystem::path& device, const std::string& type, bool read_only,
                              UniqueFd& mount) {
    for (const auto& kernel_type : KernelTypes(type)) {
        const std::error_code error = KernelMount(device, kernel_type, read_only, mount);
        if (error != std::errc::no_such_device) {
            return error;
        }
    }
    const std::filesystem::path helper = MountHelper(type);
    if (helper.empty()) {
        return std::make_error_code(std::errc::no_such_device);
    }
    return HelperMount(helper, device, read_only, mount);
}

}  // namespace cv
