/*
 * Creates an encrypted image, mounts it, then finds the mount's device file by comparing
 * DiskFiles() before and after the mount. It runs a formatting command on that device, dismounts,
 * and mounts again so the new file system shows on the letter's folder. Errors from mounting and
 * dismounting are passed through unchanged. Any other failed step returns kGenFailure.
 * MountNewExt4Image is this path with mkfs.ext4 run quiet and forced.
 */
#include "tests/system/ext4_disk.h"

#include <algorithm>

#include "platform/base/win32_errors.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"

namespace cv::system_test {

uint32_t MountNewExt4Image(char letter, const std::filesystem::path& image, std::string_view password,
                           uint64_t volumeSize) {
    return MountNewFormattedImage(letter, image, password, volumeSize, {"mkfs.ext4", "-q", "-F"});
}

uint32_t MountNewFormattedImage(char letter, const std::filesystem::path& image, std::string_view password,
                                uint64_t volumeSize, std::vector<std::string> format) {
    MakeImageFile(image, password, volumeSize);
    const std::vector<std::filesystem::path> before = DiskFiles();
    if (const uint32_t error = MountImage(letter, image, password, false); error != win32::kSuccess) return error;
    // The new disk's file: the one that was not there before (other disks may be mounted).
    std::vector<std::filesystem::path> added;
    for (const std::filesystem::path& disk : DiskFiles()) {
        if (std::find(before.begin(), before.end(), disk) == before.end()) added.push_back(disk);
    }
    // Zero new files, or several (another disk mounted meanwhile), leave the device ambiguous, so
    // it fails rather than format the wrong one.
    if (added.size() != 1) return win32::kGenFailure;
    format.push_back(added[0].string());
    if (RunProgram(format) != 0) return win32::kGenFailure;
    // The disk was mounted before it had a file system. Mounting it again lets the letter's folder
    // show the new one, which IsMountPoint then checks.
    if (const uint32_t error = Dismount(letter, false); error != win32::kSuccess) return error;
    if (const uint32_t error = MountImage(letter, image, password, false); error != win32::kSuccess) return error;
    return IsMountPoint(LetterFolder(letter)) ? win32::kSuccess : win32::kGenFailure;
}

}  // namespace cv::system_test
