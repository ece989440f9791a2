#pragma once
// What the mount dialog asks of the drive facade and of the system's drive
// letters: mounting an image with key material, whether an image is mounted
// already, which letters are taken, and the names of the facade's statuses.
#include <cstdint>
#include <string>

#include "client/drives/drive_status.h"
#include "cvhub/mount/mount_target.h"

namespace cv::hub {

// One mount: the image, where, how, and the key sources it was built from.
struct MountRequest {
    MountTarget target;
    bool readOnly = false;
    uint32_t keyMode = 0;  // KeyModeFlags
    std::string imagePath;
    std::string keyFile;
    std::string tokenObject;
};

class MountDriver {
public:
    virtual ~MountDriver() = default;
    // Mounts with the key material (it stays the caller's); the facade's
    // status, the last error set for volume::kDriveSystemError.
    virtual int Mount(const MountRequest& request, const uint8_t* key, uint32_t length, bool launchStartup) = 0;
    // A mounted disk holds this image file.
    virtual bool IsImageMounted(const std::string& path) = 0;
    // Bit n: the letter 'A' + n holds one of this driver's disks.
    virtual uint32_t MountedDrivesMask() = 0;
    // Bit n: the letter 'A' + n is the system's (A: to C:, and letters whose
    // folder holds a mount).
    virtual uint32_t LogicalDrives() = 0;
    // The facade's name of a status, for messages and the log.
    virtual std::string StatusName(int status) = 0;
};

}  // namespace cv::hub
