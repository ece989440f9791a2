/*
 * Keeps a last error for each thread and maps errno values onto Win32 error values.
 */
#include "platform/base/last_error.h"

#include <cerrno>

#include "platform/base/win32_errors.h"

namespace cv {

namespace {
// Each thread starts at 0 (success) and sees only what it set itself.
thread_local uint32_t tLastError = 0;
}

uint32_t GetLastError() { return tLastError; }

void SetLastError(uint32_t error) { tLastError = error; }

uint32_t Win32ErrorFromErrno(int err) {
    // Several errno values share one Win32 value (EACCES and EPERM, EMFILE and ENFILE, ENOSPC and
    // EDQUOT, ENOSYS and EOPNOTSUPP). EAGAIN becomes a lock violation, and any value not listed
    // becomes general failure.
    switch (err) {
        case 0: return win32::kSuccess;
        case ENOENT: return win32::kFileNotFound;
        case ENOTDIR: return win32::kPathNotFound;
        case EACCES:
        case EPERM: return win32::kAccessDenied;
        case EBADF: return win32::kInvalidHandle;
        case ENOMEM: return win32::kNotEnoughMemory;
        case EMFILE:
        case ENFILE: return win32::kTooManyOpenFiles;
        case EROFS: return win32::kWriteProtect;
        case ENOMEDIUM: return win32::kNotReady;
        case EEXIST: return win32::kFileExists;
        case EINVAL: return win32::kInvalidParameter;
        case ENOSPC:
        case EDQUOT: return win32::kDiskFull;
        case ENOTEMPTY: return win32::kDirNotEmpty;
        case EBUSY: return win32::kBusy;
        case ENAMETOOLONG: return win32::kFilenameExcedRange;
        case ENOSYS:
        case EOPNOTSUPP: return win32::kNotSupported;
        case ETIMEDOUT: return win32::kTimeout;
        case ECANCELED: return win32::kOperationAborted;
        case EAGAIN: return win32::kLockViolation;
        default: return win32::kGenFailure;
    }
}

}  // namespace cv
