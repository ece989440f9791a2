#pragma once
// Formatting a mounted disk. Its raw device belongs to the driver host, so
// the request goes to the host's mount manager ("\\.\MountPointManager"),
// which unmounts the disk without force, runs the system's mkfs tool on it
// and mounts the new file system on the disk's mount points. Only the user
// who mounted the disk (and root) may format it.
#include <cstdint>
#include <span>
#include <vector>

#include "volume/imagefile/image_progress.h"

namespace cv::volume {

// Formats the disk on drive `root` ("K:", or the absolute path of a folder
// it is mounted on) with `fileSystem` ("FAT", "FAT32",
// "NTFS" or "EXT4", whose root folder the host gives the disk's owner), `label` (may be null), quick or not, and
// `clusterSize` bytes (0: the tool's choice). True when formatting FAILED: it succeeds only when the tool did and the
// new file system is mounted. Progress is reported in phase 2 (0 and 100 percent); the answers are not used.
bool FormatDrive(const char* root, const char16_t* fileSystem, const char16_t* label, bool quick, uint32_t clusterSize,
                 const ImageProgress& progress);

// The format request for those arguments: CVMOUNTMGR_FORMAT_VOLUME for a
// letter, CVMOUNTMGR_FORMAT_MOUNT_POINT for a folder; empty when none fits
// (a root that is neither a letter and a colon nor an absolute path, names
// too long for their fields).
std::vector<uint8_t> FormatRequestRecord(const char* root, const char16_t* fileSystem, const char16_t* label,
                                         bool quick, uint32_t clusterSize);

// What the host answered (the Win32 error of the call and its output),
// logged line by line and reported; true when formatting failed.
bool FormatReplyFailed(uint32_t error, std::span<const uint8_t> reply, const ImageProgress& progress);

}  // namespace cv::volume
