#pragma once
// The drive facade's statuses: what every CVirtualDriver operation returns
// and what the programs above it tell apart. Declared here only, so that the
// dialogs and their messages need not link the facade to name them.

namespace cv::volume {

// The facade's statuses.
enum VirtualDriverStatus : int {
    kDriveOk = 0,
    kDriveSystemError = 1,
    kDriveDriverError = 2,
    kDriveNoMemory = 3,
    kDriveInvalidPassword = 4,
    kDriveUnsupportedAlgorithm = 5,
    kDriveNameTooLong = 6,
    kDriveNoFreeLetter = 7,
    kDriveFileTooBig = 8,
    kDriveHeaderFailed = 9,
    kDriveFormatError = 10,
    kDriveDriverNoMemory = 12,
    kDriveInvalidImage = 13,
    kDriveOnProtectedDisk = 14,
    kDriveCannotOpen = 15,
    kDriveInvalidFileSize = 16,
    kDriveInUse = 17,
    kDriveAccessDenied = 18,
    kDriveInvalidParameter = 19,
    kDriveUnsupported = 20,
    kDriveLockFailed = 21,
    kDriveFolderNotMounted = 22,
    kDriveFolderInUse = 23,
    kDriveBadFolder = 25,  // the mount folder is not an empty folder that takes a mount
    kDriveAlreadyMounted = 26,
    kDriveLetterInUse = 27,
    kDriveFillFailed = 28,       // the random fill of a new image failed (no random bytes, or its writes)
    kDriveImageDamaged = 29,     // the image lost data while no disk of it was mounted: read-only mounts only
    kDriveNoRoomForRecord = 30,  // no room beside the image for its record of what it holds: read-only only
};

// The status's name for the log; "Unknown error" for any other value
// (24 and up included: the dialogs show their own messages).
const char* CVirtualDriverErrorName(int status);

// A facade status raised where the caller takes a value, not a status (a
// slot looked up by its mount point).
struct DriveError {
    VirtualDriverStatus status;
};

}  // namespace cv::volume
