#include "platform/files/share_locks.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"

namespace cv::files::detail {
namespace {

// One byte per property, at the top of the offset range where no data lives.
constexpr off_t kLockBase = 0x7FFFFFFFFFFFFF00;
enum Property : off_t { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool LockByte(int fd, Property property, short type, int command, struct flock& lock) {
    lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + property;
    lock.l_len = 1;
    return ::fcntl(fd, command, &lock) == 0;
}

// True when another open file description holds a lock on the byte.
bool HeldElsewhere(int fd, Property property, uint32_t& error) {
    struct flock lock;
    if (!LockByte(fd, property, F_WRLCK, F_OFD_GETLK, lock)) {
        error = Win32ErrorFromErrno(errno);
        return false;
    }
    return lock.l_type != F_UNLCK;
}

void ReleaseAll(int fd) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase;
    lock.l_len = 4;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

uint32_t TakeShareLocks(int fd, uint32_t access, uint32_t share) {
    const bool reads = access & kRead;
    const bool writes = access & kWrite;
    const bool deniesRead = !(share & kShareRead);
    const bool deniesWrite = !(share & kShareWrite);

    // Take our own bytes first and check the others afterwards: two opens that
    // race then both see each other, so at worst both fail, never both succeed.
    const struct {
        bool wanted;
        Property mine;
        Property conflicting;
    } rules[] = {
        {reads, kReads, kDeniesRead},
        {writes, kWrites, kDeniesWrite},
        {deniesRead, kDeniesRead, kReads},
        {deniesWrite, kDeniesWrite, kWrites},
    };
    for (const auto& rule : rules) {
        struct flock lock;
        if (rule.wanted && !LockByte(fd, rule.mine, F_RDLCK, F_OFD_SETLK, lock)) {
            const int err = errno;
            ReleaseAll(fd);
            return (err == EAGAIN || err == EACCES) ? win32::kSharingViolation : Win32ErrorFromErrno(err);
        }
    }
    for (const auto& rule : rules) {
        uint32_t error = win32::kSuccess;
        const bool conflict = rule.wanted && HeldElsewhere(fd, rule.conflicting, error);
        if (conflict || error != win32::kSuccess) {
            ReleaseAll(fd);
            return conflict ? win32::kSharingViolation : error;
        }
    }
    return win32::kSuccess;
}

}  // namespace cv::files::detail
