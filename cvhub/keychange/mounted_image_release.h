#pragma once
// The key of an image that is mounted now cannot be changed: the mount
// service keeps the image file to itself while the disk is mounted. Before
// anything is changed, the current key is tried on the header the driver
// reads from the mounted disk, so that a wrong key is told without
// dismounting anything; then the user is asked to dismount the disk, which
// is the only way to the file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::hub {

class VirtualDriveOperations;

struct MountedDisk {
    int slot = -1;
    std::string mountPoint;  // "X:" or the folder
};

// The disks of the user's images, as the change key dialog needs them.
class MountedImages {
public:
    virtual ~MountedImages() = default;
    // The disk mounted from this image file (any name of it); none when it
    // is not mounted.
    virtual std::optional<MountedDisk> Find(const std::string& imagePath) = 0;
    // The disk's header block as the driver reads it; false when it cannot.
    virtual bool ReadHeader(int slot, std::vector<uint8_t>& block) = 0;
    // Dismounts, asking about files in use; true when the disk is gone.
    virtual bool Dismount(int slot) = 0;
};

// The program's: the drive facade's disks and dismounts, the driver's
// header reads.
std::unique_ptr<MountedImages> MakeMountedImages(VirtualDriveOperations& drives);

enum class MountedImageStep {
    kFree,      // not mounted, or dismounted now: the change may go on
    kWrongKey,  // the mounted header does not open with the current key; nothing dismounted
    kKept,      // the user kept the disk mounted, or it could not be dismounted (told)
};

MountedImageStep ReleaseMountedImage(MountedImages& images, const std::string& imagePath, const void* currentKey,
                                     uint32_t currentLength);

}  // namespace cv::hub
