#pragma once
// Share modes as byte-range locks far beyond any file's data. Each open holds
// shared locks on the bytes that describe it (reads, writes, refuses readers,
// refuses writers) and checks the opposite bytes for other opens' locks.
#include <cstdint>

namespace cv::files::detail {

// Takes the share-mode locks for an open of fd (access and share as in
// share_file.h); 0, or 32 on a conflict (no lock is then left behind), or
// another Win32 error when locking itself fails.
uint32_t TakeShareLocks(int fd, uint32_t access, uint32_t share);

}  // namespace cv::files::detail
