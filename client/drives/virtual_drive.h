#pragma once
// The drive facade's records: one VirtualDrive per driver slot, and the
// question the facade asks about a disk whose files are in use. Its
// statuses are in drive_status.h; its mount requests are MountRequest
// records (client/mount/mount_request.h).
#include <cstdint>
#include <string>

#include "client/drives/drive_status.h"
#include "volume/helpers/mount_point.h"

namespace cv::volume {

struct VirtualDrive {
    int Slot = -1;  // 0-23 C:..Z:, 24-63 folder slots, -1 not chosen (a folder, or any free letter)
    uint8_t ReadOnly = 0;
    uint8_t Temporary = 0;  // this logon's fresh temporary disk
    uint32_t KeyMode = 0;   // KeyModeFlags
    std::string ImagePath;  // the image file, or a partition's volume name ("\\?\Volume{...}")
    std::string DisplayName;
    std::string MountFolder;  // the folder asked for; listed: the mount point ("X:" or the folder)
    std::string KeyFile;
    std::string TokenObject;
    uint8_t Mounted = 0;
    std::string VolumeLabel;  // or "(No label)"
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;
    uint64_t ImageFileSize = 0;  // allocated size of the image file; a partition's TotalBytes
    uint32_t HeaderLength = 0;
};

// The answers of the question about a disk in use.
inline constexpr int kUnmountRetry = 1162;     // try again softly
inline constexpr int kUnmountForce = 1163;     // force this disk
inline constexpr int kUnmountForceAll = 1164;  // force this and every following disk
inline constexpr int kUnmountSkip = 1165;      // leave this disk mounted
inline constexpr int kUnmountCancel = 1166;    // stop (any other answer too)

// What the user wants done with a disk that files keep in use. The facade
// asks without holding its lock, so the question may call the facade from
// any thread meanwhile (its retry of the soft dismount).
class UnmountQuestion {
public:
    virtual ~UnmountQuestion() = default;
    // mode 0: one disk, 1: all disks, 2: the form asked when the program
    // quits. `owner`: the window the question belongs to (a QWidget*, or null).
    virtual int Ask(void* owner, int mode, const MountPoint& mountPoint) = 0;
};

}  // namespace cv::volume
