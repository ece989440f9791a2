#pragma once
// Finding and mounting the file system on a disk's loop device.
#include <filesystem>
#include <string>
#include <system_error>

namespace cv {

// The file-system type on `device` ("ext4", "vfat" ...), or "" when the device
// holds none (or something that is not a file system, such as swap).
std::string ProbeFileSystem(const std::filesystem::path& device);

// Mounts with the kernel's driver, else with a mount helper (a FUSE driver
// such as ntfs-3g). Always nosuid and nodev: a user's image must not carry
// set-user-id programs or device nodes onto the machine. ENODEV when nothing
// can mount the type.
std::error_code MountFileSystem(const std::filesystem::path& device, const std::string& type,
                                const std::filesystem::path& target, bool read_only);

}  // namespace cv
