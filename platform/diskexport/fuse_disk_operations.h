#pragma once
// The low-level FUSE operations of the disk folder: one flat directory of
// fixed-size regular files whose I/O goes to the disks' backends.
#include <cstdint>

#include "platform/diskexport/fuse_api.h"

namespace cv::diskexport_detail {

// Largest read or write the kernel may send us (also the mount's max_read).
inline constexpr uint32_t kMaxTransfer = 128 * 1024;
// Asynchronous requests the kernel keeps in flight at once.
inline constexpr uint16_t kMaxBackground = 32;

// The session's user data must be the export's DiskTable.
const fuse_lowlevel_ops& DiskFileOperations();

}  // namespace cv::diskexport_detail
