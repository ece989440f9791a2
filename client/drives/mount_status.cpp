/*
 * Turns a failed mount-library status into a facade status. Eight library failures map to their
 * own facade status. Any other value maps to kDriveDriverError, kMountOk included, so callers
 * check for success first.
 */
#include "client/drives/mount_status.h"

#include "client/drives/virtual_drive.h"
#include "client/mount/mount_library.h"

namespace cv::volume {

int DriveStatusOfMount(int library) {
    switch (library) {
        case kMountNoMemory: return kDriveNoMemory;
        case kMountCannotOpen: return kDriveCannotOpen;
        case kMountOnOurDisk: return kDriveOnProtectedDisk;
        case kMountInvalidImage: return kDriveInvalidImage;
        case kMountWrongKey: return kDriveInvalidPassword;
        case kMountBadFolder: return kDriveBadFolder;
        case kMountImageDamaged: return kDriveImageDamaged;
        case kMountNoRoomForRecord: return kDriveNoRoomForRecord;
        default: return kDriveDriverError;
    }
}

}  // namespace cv::volume
