/*
 * Reads and writes whole sectors of a descriptor at offset_ + first * sectorSize_ after a bounds
 * check. Flush makes the data durable with fdatasync through the process's file calls.
 */
#include "volume/partition/sector_store.h"

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "volume/partition/state_file_io.h"

namespace cv::volume {

// Written as a subtraction so first + count cannot overflow. With sectorCount_ 100, first 90 and
// count 10 passes, count 11 fails, and first 100 with count 0 passes.
bool FdSectorStore::InRange(uint64_t first, uint32_t count) const {
    return first <= sectorCount_ && count <= sectorCount_ - first;
}

uint32_t FdSectorStore::ReadSectors(uint64_t first, uint32_t count, uint8_t* out) {
    if (!InRange(first, count)) return win32::kInvalidParameter;
    return partition_files::ReadAllAt(fd_, std::span(out, size_t(count) * sectorSize_), offset_ + first * sectorSize_);
}

uint32_t FdSectorStore::WriteSectors(uint64_t first, uint32_t count, const uint8_t* data) {
    if (!InRange(first, count)) return win32::kInvalidParameter;
    return partition_files::WriteAllAt(fd_, std::span(data, size_t(count) * sectorSize_),
                                       offset_ + first * sectorSize_);
}

uint32_t FdSectorStore::Flush() {
    return files::CurrentFileCalls().fdatasync(fd_) == 0 ? win32::kSuccess : Win32ErrorFromErrno(errno);
}

}  // namespace cv::volume
