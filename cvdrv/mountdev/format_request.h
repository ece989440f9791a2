#pragma once
// The format requests of "\\.\MountPointManager" as the driver host reads them.
#include <cstdint>
#include <span>
#include <string>

#include "platform/mountmgr/volume_format.h"

namespace cvdrv {

struct FormatVolumeRequest {
    std::string link;  // the mount manager's link of the mount point ("\DosDevices\K:" or a folder)
    cv::FormatOptions options;
};

// False for a record shorter than CVMOUNTMGR_FORMAT_VOLUME or whose Size
// field says otherwise, a root that is not a letter and a colon, a file
// system other than FAT, FAT32, NTFS and EXT4, a label that is not terminated
// within its field, not UTF-16 or holds control characters, and a Quick
// other than 0 or 1.
bool ParseFormatVolumeRequest(std::span<const uint8_t> input, FormatVolumeRequest& out);

// The same for CVMOUNTMGR_FORMAT_MOUNT_POINT, whose mount point is a letter
// or a folder's absolute path (what MountPointLinkName takes).
bool ParseFormatMountPointRequest(std::span<const uint8_t> input, FormatVolumeRequest& out);

}  // namespace cvdrv
