/*
 * Commits a chunk count by rewriting the progress file's count and operation in place. Counts past
 * kMaxPartitionSectors are refused before any write.
 */
#include "volume/partition/progress_counter.h"

#include "platform/base/win32_errors.h"
#include "volume/partition/progress_file.h"

namespace cv::volume {

uint32_t ProgressFileCounter::Commit(uint64_t count) {
    if (count > kMaxPartitionSectors) return win32::kInvalidParameter;
    return WritePartitionProgress(folder_, name_, uint32_t(count), operation_);
}

}  // namespace cv::volume
