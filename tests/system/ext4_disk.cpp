#include "tests/system/ext4_disk.h"

#include "platform/base/win32_errors.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"

namespace cv::system_test {

uint32_t MountNewExt4Image(char letter, const std::filesystem::path& image, std::string_view password,
                           uint64_t volumeSize) {
    MakeImageFile(image, password, volumeSize);
    if (const uint32_t error = MountImage(letter, image, password, false); error != win32::kSuccess) return error;
    const std::vector<std::filesystem::path> disks = DiskFiles();
    if (disks.size() != 1 || RunProgram({"mkfs.ext4", "-q", "-F", disks[0].string()}) != 0) {
        return win32::kGenFailure;
    }
    if (const uint32_t error = Dismount(letter, false); error != win32::kSuccess) return error;
    if (const uint32_t error = MountImage(letter, image, password, false); error != win32::kSuccess) return error;
    return IsMountPoint(LetterFolder(letter)) ? win32::kSuccess : win32::kGenFailure;
}

}  // namespace cv::system_test
