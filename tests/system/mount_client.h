#pragma once
// A client of the driver's control device, as the mount library uses it:
// key material from a text password, mounting an image file on a drive
// letter, dismounting, and where a mounted disk shows on this system.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "volume/image_crypt.h"

namespace cv::system_test {

// A text password's key material: its UTF-16 characters, 2 bytes each,
// little-endian, without terminator.
std::vector<uint8_t> PasswordKeyMaterial(std::string_view password);

// The CVDRV_MOUNT_IMAGE record of `image` (an absolute path) on `letter`,
// with `folder` in its folder field when given (the driver only logs it);
// empty when a name does not fit its field.
std::vector<uint8_t> MountImageRecord(char letter, const std::filesystem::path& image, std::string_view password,
                                      bool readOnly, const std::filesystem::path& folder = {});
// IOCTL_DISK_MOUNT_IMAGE of `image` (an absolute path) on `letter`; the
// Win32 error (0 mounted, 23 the key material does not open the header).
uint32_t MountImage(char letter, const std::filesystem::path& image, std::string_view password, bool readOnly,
                    const std::filesystem::path& folder = {});
// The CVDRV_MOUNT_VOLUME record of the partition at `device`, named by path
// ("\??\/dev/loop3"), on `letter` with the key (its sector size too).
std::vector<uint8_t> PartitionMountRecord(char letter, const std::filesystem::path& device,
                                          const ImageKeyMaterial& key);
// IOCTL_DISK_UNMOUNT, or IOCTL_DISK_UNMOUNT_FORCED; the Win32 error.
uint32_t Dismount(char letter, bool forced);
// One call on a fresh handle of `device` ("\\.\cvdrv", "\\.\K:" ...):
// the Win32 error; what it returned goes to `output` when given (sized to
// the bytes returned).
uint32_t Control(std::string_view device, uint32_t code, const std::vector<uint8_t>& input,
                 std::vector<uint8_t>* output = nullptr, uint32_t capacity = 0);
// The bitmap of occupied slots; ~0 when it cannot be read.
uint64_t MountMap();

// The drive letter's folder, where the disk's file system is mounted.
std::filesystem::path LetterFolder(char letter);
bool IsMountPoint(const std::filesystem::path& folder);
// The files through which the mounted disks are exported (one per disk).
std::vector<std::filesystem::path> DiskFiles();

}  // namespace cv::system_test
