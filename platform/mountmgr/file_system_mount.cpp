#include "platform/mountmgr/file_system_mount.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/base/state_root.h"
#include "platform/mountmgr/tool_process.h"

namespace cv {
namespace {

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

// A file system without Unix owners, and how it is mounted: with one of the
// kernel's drivers where the running kernel has one, else with its FUSE
// driver, which runs as root and serves the owner alone (allow_other with
// the kernel checking the modes it reports).
struct ForeignFileSystem {
    std::string_view type;                          // as probed
    std::vector<std::string_view> kernel_types;     // in order of preference
    std::vector<KernelMountOption> kernel_options;  // besides the owner's
    std::string_view helper;                        // the FUSE driver's program
    std::string_view helper_options;                // what it needs besides the common ones
    std::string_view write_option;                  // what makes it write (fusefat reads only without it)
    bool names_device;                              // takes fsname=<device>
};

const std::vector<ForeignFileSystem>& ForeignFileSystems() {
    // fusefat runs as a block-device mount only when asked, so that an
    // unmount waits for it to write everything back; fsname names the device,
    // by which a FUSE FAT is told apart. ntfs-3g and exfat-fuse do both by
    // themselves (ntfs-3g refuses fsname).
    // vfat's names: "utf8" (not iocharset=utf8, which makes lookups
    // case-sensitive, so "a.txt" and "A.TXT" could both be made), and
    // "mixed" short names, an 8.3 name of the long one as Windows makes it,
    // shown in the case it was written.
    static const std::vector<ForeignFileSystem> types{
        {"vfat", {"vfat"}, {{"utf8", ""}, {"shortname", "mixed"}}, "fusefat", "blkdev", "rw+", true},
        {"ntfs", {"ntfs3", "ntfs"}, {}, "ntfs-3g", "", "", false},
        {"exfat", {"exfat"}, {}, "mount.exfat-fuse", "", "", true},
    };
    return types;
}

const ForeignFileSystem* FindForeign(const std::string& type) {
    const auto& types = ForeignFileSystems();
    const auto found = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.type == type; });
    return found == types.end() ? nullptr : &*found;
}

std::string OwnerOptions(const VolumeOwner& owner) {
    return "uid=" + std::to_string(owner.uid) + ",gid=" + std::to_string(owner.gid) + ",umask=077";
}

bool SetString(int context, const char* key, const std::string& value) {
    return ::fsconfig(context, FSCONFIG_SET_STRING, key, value.c_str(), 0) == 0;
}

bool SetOption(int context, const KernelMountOption& option) {
    return option.value.empty() ? ::fsconfig(context, FSCONFIG_SET_FLAG, option.key.c_str(), nullptr, 0) == 0
                                : SetString(context, option.key.c_str(), option.value);
}

// With the kernel's driver `kernel_type`: ENODEV when the kernel has none.
std::error_code KernelMount(const std::filesystem::path& device, std::string_view kernel_type, bool read_only,
                            const std::vector<KernelMountOption>& options, UniqueFd& mount) {
    UniqueFd context(::fsopen(std::string(kernel_type).c_str(), FSOPEN_CLOEXEC));
    if (!context.valid()) {
        return Errno(errno);
    }
    bool configured =
        SetString(context.get(), "source", device.string()) && (!read_only || SetOption(context.get(), {"ro", ""}));
    for (const KernelMountOption& option : options) configured = configured && SetOption(context.get(), option);
    if (!configured || ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        return Errno(errno);
    }
    const unsigned attributes = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (read_only ? MOUNT_ATTR_RDONLY : 0);
    mount.Reset(::fsmount(context.get(), FSMOUNT_CLOEXEC, attributes));
    return mount.valid() ? std::error_code() : Errno(errno);
}

// The command line of a mount helper; a FUSE driver of a foreign type
// mounts for the owner.
std::vector<std::string> HelperCommand(const std::string& helper, const std::filesystem::path& device,
                                       const std::string& target, bool read_only, const ForeignFileSystem* foreign,
                                       const VolumeOwner& owner) {
    std::string options = read_only ? "nosuid,nodev,ro" : "nosuid,nodev";
    if (foreign == nullptr) {
        return {helper, device.string(), target, "-o", options};
    }
    options += "," + OwnerOptions(owner) + ",allow_other,default_permissions";
    if (!read_only && !foreign->write_option.empty()) options += "," + std::string(foreign->write_option);
    if (!foreign->helper_options.empty()) options += "," + std::string(foreign->helper_options);
    if (foreign->names_device) options += ",fsname=" + device.string();
    return {helper, "-o", options, device.string(), target};
}

// A helper mounts on a path: a fresh folder of root's own, from which the
// mount is cloned detached and the folder's own mount taken down.
std::error_code HelperMount(const std::function<std::vector<std::string>(const std::string& target)>& command,
                            UniqueFd& mount) {
    const std::filesystem::path staging = RunDir() / "mount-staging";
    if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) {
        return Errno(errno);
    }
    std::string folder = (staging / "XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return Errno(errno);
    }
    ToolRun run;
    std::error_code error = RunTool(command(folder), false, 0, run);
    if (!error && run.exit_status != 0) {
        error = std::make_error_code(std::errc::io_error);
    }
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

// The file systems looked for one at a time when probing them all fails.
constexpr const char* kProbedAlone[] = {"ntfs", "vfat", "exfat", "ext4", "ext3", "ext2", "btrfs", "xfs"};

}  // namespace

FileSystemDetails ProbeFileSystemDetails(const std::filesystem::path& device) {
    FileSystemDetails details;
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) {
        return details;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(
        probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_VERSION);
    const char* usage = nullptr;
    // safeprobe: an ambiguous result (two signatures) counts as nothing found.
    int probed = blkid_do_safeprobe(probe);
    // A read failed: a disk whose image lost data fails the reads of what
    // was lost, and probing stops at the first prober that meets one (some
    // look at the end of the device). The file systems disks are made with
    // are then looked for one at a time, each reading only its own blocks,
    // so that one whose own blocks are whole is still found.
    for (const char* type : kProbedAlone) {
        if (probed >= 0) break;
        char* only[] = {const_cast<char*>(type), nullptr};
        blkid_reset_probe(probe);
        blkid_probe_filter_superblocks_type(probe, BLKID_FLTR_ONLYIN, only);
        probed = blkid_do_safeprobe(probe);
        if (probed == 1) probed = -1;  // not this one: the next
    }
    if (probed == 0 && blkid_probe_lookup_value(probe, "USAGE", &usage, nullptr) == 0 &&
        std::string(usage) == "filesystem") {
        for (auto [name, field] : {std::pair{"TYPE", &details.type}, std::pair{"VERSION", &details.version},
                                   std::pair{"LABEL", &details.label}}) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(probe, name, &value, nullptr) == 0) *field = value;
        }
    }
    blkid_free_probe(probe);
    return details;
}

std::string ProbeFileSystem(const std::filesystem::path& device) { return ProbeFileSystemDetails(device).type; }

bool IsForeignFileSystem(const std::string& type) { return FindForeign(type) != nullptr; }

std::vector<KernelMountOption> KernelMountOptions(const std::string& type, const VolumeOwner& owner) {
    const ForeignFileSystem* foreign = FindForeign(type);
    if (foreign == nullptr) return {};
    std::vector<KernelMountOption> options{
        {"uid", std::to_string(owner.uid)}, {"gid", std::to_string(owner.gid)}, {"umask", "077"}};
    options.insert(options.end(), foreign->kernel_options.begin(), foreign->kernel_options.end());
    return options;
}

std::error_code DetachedMount(const std::filesystem::path& device, const std::string& type, bool read_only,
                              const VolumeOwner& owner, UniqueFd& mount) {
    const ForeignFileSystem* foreign = FindForeign(type);
    std::vector<std::string_view> kernel_types{type};
    if (foreign != nullptr) kernel_types = foreign->kernel_types;
    const std::vector<KernelMountOption> options = KernelMountOptions(type, owner);
    for (const std::string_view kernel_type : kernel_types) {
        const std::error_code error = KernelMount(device, kernel_type, read_only, options, mount);
        if (error != std::errc::no_such_device) {
            return error;
        }
    }
    const std::string helper = FindTool(foreign ? std::string(foreign->helper) : "mount." + type);
    if (helper.empty()) {
        return std::make_error_code(std::errc::no_such_device);
    }
    return HelperMount(
        [&](const std::string& target) { return HelperCommand(helper, device, target, read_only, foreign, owner); },
        mount);
}

}  // namespace cv
