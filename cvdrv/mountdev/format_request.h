#pragma once
// The format request of "\\.\MountPointManager" as the driver host reads it.
#include <cstdint>
#include <span>

#include "platform/mountmgr/volume_format.h"

namespace cvdrv {

struct FormatVolumeRequest {
    char letter = 0;  // 'A'..'Z'
    cv::FormatOptions options;
};

// False for a record shorter than CVMOUNTMGR_FORMAT_VOLUME or whose Size
// field says otherwise, a root that is not a letter and a colon, a file
// system other than FAT, FAT32 and NTFS, a label that is not terminated
// within its field, not UTF-16 or holds control characters, and a Quick
// other than 0 or 1.
bool ParseFormatVolumeRequest(std::span<const uint8_t> input, FormatVolumeRequest& out);

}  // namespace cvdrv
