#include "platform/mountmgr/file_system_mount.h"

#include <blkid/blkid.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

extern char** environ;

namespace cv {
namespace {

// The kernel's names for a type, in order of preference.
std::vector<std::string> KernelTypes(const std::string& type) {
    std::vector<std::string> types{type};
    if (type == "ntfs") {
        types.push_back("ntfs3");
    }
    return types;
}

bool KernelKnows(const std::string& type) {
    std::ifstream file("/proc/filesystems");
    std::string line;
    while (std::getline(file, line)) {
        if (line.substr(line.find('\t') + 1) == type) {
            return true;
        }
    }
    return false;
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

std::error_code MountFileSystem(const std::filesystem::path& device, const std::string& type,
                                const std::filesystem::path& target, bool read_only) {
    const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    for (const auto& kernel_type : KernelTypes(type)) {
        if (KernelKnows(kernel_type)) {
            if (::mount(device.c_str(), target.c_str(), kernel_type.c_str(), flags, nullptr) == 0) {
                return {};
            }
            return std::error_code(errno, std::system_category());
        }
    }
    const std::filesystem::path helper = MountHelper(type);
    if (helper.empty()) {
        return std::make_error_code(std::errc::no_such_device);
    }
    return RunHelper(helper, device, target, read_only);
}

}  // namespace cv
