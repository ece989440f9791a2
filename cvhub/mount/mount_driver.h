#pragma once
// What the mount dialog asks of the drive facade and of the system's drive
// letters: mounting an image with key material, whether an image is mounted
// already, which letters are taken, and the names of the facade's statuses.
#include <cstdint>
#include <string>

#include "client/drives/drive_status.h"
#include "client/mount/mount_request.h"
#include "cvhub/mount/mount_target.h"

namespace cv::hub {

// The request aimed at the target: a letter's slot, or the folder.
inline void AimAt(volume::MountRequest& request, const MountTarget& target) {
    request.slot = target.slot;
    request.folder = target.folder;
}
inline MountTarget TargetOf(const volume::MountRequest& request) { return {request.slot, request.folder}; }

class MountDriver {
public:
    virtual ~MountDriver() = default;
    // Mounts with the request's key material (it stays the caller's); the
    // facade's status, the last error set for volume::kDriveSystemError.
    virtual int Mount(const volume::MountRequest& request) = 0;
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
