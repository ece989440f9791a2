/*
 * Loops pwrite or pread from the current file-call layer until the whole span is done. After a
 * short transfer, each pass resumes at offset + done, and a call interrupted by a signal (EINTR)
 * is retried.
 */
#include "platform/files/whole_io.h"

#include <sys/types.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"

namespace cv::files {

uint32_t WriteAllAt(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = CurrentFileCalls().pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes would repeat forever, so it ends the loop as kWriteFault; 10
        // bytes written as 6 and then 4 succeed.
        if (n <= 0) return n < 0 ? Win32ErrorFromErrno(errno) : win32::kWriteFault;
        done += size_t(n);
    }
    return win32::kSuccess;
}

uint32_t ReadAllAt(int fd, std::span<uint8_t> out, uint64_t offset) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = CurrentFileCalls().pread(fd, out.data() + done, out.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // pread returning 0 means the file ended before `out` was filled.
        if (n <= 0) return n < 0 ? Win32ErrorFromErrno(errno) : win32::kHandleEof;
        done += size_t(n);
    }
    return win32::kSuccess;
}

}  // namespace cv::files
