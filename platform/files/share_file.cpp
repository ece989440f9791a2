/*
 * Opens regular files and block devices, checking the arguments, the file's type and, for own
 * output, its owner, and taking share-mode locks before any truncation, so a conflict changes
 * nothing. Reads and writes go through TransferAll, which loops over the current FileCalls table
 * until the range has moved. Once UseDirectIo has opened a second O_DIRECT descriptor, a transfer
 * meeting its alignment tries that descriptor first and falls back to the cached one. Failures
 * come back as Win32 values mapped from errno.
 */
#include "platform/files/share_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/files/share_locks.h"

namespace cv::files {
namespace {

// Must run right after the failing call, before anything else can change errno.
uint32_t ErrnoError() { return Win32ErrorFromErrno(errno); }

// Repeats a positioned read or write until the whole range has moved, the
// end of the file stops a read, or an error ends it; done gets the bytes moved.
template <typename Op>
uint32_t TransferAll(int fd, bool allowed, uint64_t offset, size_t size, size_t* done, Op op) {
    size_t total = 0;
    uint32_t error = win32::kSuccess;
    // A closed file reports an invalid handle ahead of missing access.
    if (fd < 0 || !allowed) {
        error = fd < 0 ? win32::kInvalidHandle : win32::kAccessDenied;
    } else if (offset > uint64_t(INT64_MAX) - size) {
        error = win32::kInvalidParameter;
    }
    while (error == win32::kSuccess && total < size) {
        const ssize_t n = op(total, size - total, off_t(offset + total));
        // An interrupted call retries the same chunk.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = ErrnoError();
        // Zero (end of file for a read) stops with success and total short of size; a negative
        // result stops with the error; either way *done keeps the bytes already moved.
        if (n <= 0) break;
        total += size_t(n);
    }
    if (done) *done = total;
    return error;
}

// A direct transfer is tried once, when it fits: what it leaves (the end of
// the file, a refusal) goes through the cache, which takes any alignment.
template <typename Op>
uint32_t TransferDirectFirst(int cached, int direct, bool fits, bool allowed, uint64_t offset, size_t size,
                             size_t* done, Op op) {
    return TransferAll(cached, allowed, offset, size, done, [&](size_t at, size_t n, off_t where) {
        // The exchange clears fits on the first chunk, so the direct descriptor is tried at most
        // once; if it moves nothing, that chunk and the rest go through the cached one. Example: a
        // direct read of 8192 returns 4096 at the end of the file; the cached read of the
        // remaining 4096 then returns 0, ending the loop.
        if (std::exchange(fits, false)) {
            const ssize_t moved = op(direct, at, n, where);
            if (moved > 0) return moved;
        }
        return op(cached, at, n, where);
    });
}

// Writers are opened O_RDWR, so the descriptor is readable even when only kWrite was asked.
int OpenFlags(uint32_t access, Disposition disposition) {
    // Share-mode locks of readers need a readable descriptor, so writers read too.
    int flags = O_CLOEXEC | ((access & kWrite) ? O_RDWR : O_RDONLY);
    switch (disposition) {
        case Disposition::kCreateNew: return flags | O_CREAT | O_EXCL;
        case Disposition::kCreateAlways:
        case Disposition::kOpenAlways: return flags | O_CREAT;
        case Disposition::kOpenExisting:
        case Disposition::kTruncateExisting: return flags;
    }
    // Unreachable after ValidArguments, which admits only dispositions 1 to 5.
    return -1;
}

bool Truncates(Disposition disposition) {
    return disposition == Disposition::kCreateAlways || disposition == Disposition::kTruncateExisting;
}

bool ValidArguments(uint32_t access, uint32_t share, Disposition disposition) {
    // Access must be non-zero and hold only the read and write bits.
    const bool knownAccess = access != 0 && (access & ~uint32_t(kRead | kWrite)) == 0;
    const bool knownShare = (share & ~uint32_t(kShareRead | kShareWrite | kShareDelete)) == 0;
    const auto d = static_cast<uint32_t>(disposition);
    // A disposition cast from a raw value may lie outside the enum; only 1 to 5 are accepted.
    const bool knownDisposition = d >= 1 && d <= 5;
    // Truncating needs write access, as on Windows.
    return knownAccess && knownShare && knownDisposition && (!Truncates(disposition) || (access & kWrite));
}

}  // namespace

File::~File() { Close(); }

// The alignments are copied as they are; they matter only while direct_fd_ is open.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      access_(std::exchange(other.access_, 0)),
      direct_fd_(std::exchange(other.direct_fd_, -1)),
      direct_memory_align_(other.direct_memory_align_),
      direct_offset_align_(other.direct_offset_align_) {}

File& File::operator=(File&& other) noexcept {
    // Without this guard, Close would shut the descriptors before they were taken.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        access_ = std::exchange(other.access_, 0);
        direct_fd_ = std::exchange(other.direct_fd_, -1);
        direct_memory_align_ = other.direct_memory_align_;
        direct_offset_align_ = other.direct_offset_align_;
    }
    return *this;
}

void File::Close() {
    // Closing the descriptor drops its share-mode locks.
    if (fd_ >= 0) ::close(fd_);
    // The direct descriptor is a separate open and is closed too.
    if (direct_fd_ >= 0) ::close(direct_fd_);
    fd_ = -1;
    direct_fd_ = -1;
    access_ = 0;
}

bool File::UseDirectIo() {
    // Once a direct descriptor exists the answer stands; a closed file never gets one.
    if (fd_ < 0 || direct_fd_ >= 0) return direct_fd_ >= 0;
    struct statx info {};
    // Both alignments must be reported and non-zero, since DirectFits divides by them; on failure
    // nothing is stored and a later call asks again.
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0 || !(info.stx_mask & STATX_DIOALIGN) ||
        info.stx_dio_mem_align == 0 || info.stx_dio_offset_align == 0) {
        return false;
    }
    // Another open of this very file (not of whatever its path names now),
    // with the same access.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // If this open fails, the alignments are still stored but go unused, as DirectFits checks
    // direct_fd_ first.
    direct_fd_ = ::open(self.c_str(), ((access_ & kWrite) ? O_RDWR : O_RDONLY) | O_DIRECT | O_CLOEXEC);
    direct_memory_align_ = info.stx_dio_mem_align;
    direct_offset_align_ = info.stx_dio_offset_align;
    return direct_fd_ >= 0;
}

// Example: with offset alignment 512 and memory alignment 4096, offset 1024, size 4096 and a
// buffer on a 4096 boundary fit; offset 1000 does not.
bool File::DirectFits(uint64_t offset, const void* data, size_t size) const {
    return direct_fd_ >= 0 && offset % direct_offset_align_ == 0 && size % direct_offset_align_ == 0 &&
           reinterpret_cast<uintptr_t>(data) % direct_memory_align_ == 0;
}

uint32_t File::Open(const std::filesystem::path& path, uint32_t access, uint32_t share, Disposition disposition,
                    File& out, uint32_t createMode) {
    return OpenChecked(path, access, share, disposition, out, createMode, OpenKind::kPlain);
}

uint32_t File::OpenOwnOutput(const std::filesystem::path& path, uint32_t access, uint32_t share,
                             Disposition disposition, File& out, uint32_t createMode) {
    return OpenChecked(path, access, share, disposition, out, createMode, OpenKind::kOwnOutput);
}

uint32_t File::OpenExclusive(const std::filesystem::path& path, File& out) {
    return OpenChecked(path, kRead | kWrite, kShareNone, Disposition::kOpenExisting, out, 0, OpenKind::kExclusive);
}

uint32_t File::OpenChecked(const std::filesystem::path& path, uint32_t access, uint32_t share, Disposition disposition,
                           File& out, uint32_t createMode, OpenKind kind) {
    // Bad arguments are refused before the file system is touched.
    if (path.empty() || !ValidArguments(access, share, disposition)) return win32::kInvalidParameter;
    const bool ownOutput = kind == OpenKind::kOwnOutput;
    // Not blocking: opening a FIFO would otherwise wait for its other end.
    // O_EXCL without O_CREAT claims a block device (and means nothing for
    // a regular file).
    const int flags = OpenFlags(access, disposition) | O_NONBLOCK | (ownOutput ? O_NOFOLLOW : 0) |
                      (kind == OpenKind::kExclusive ? O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(createMode));
    // A directory, or for own output a symbolic link at the name (ELOOP under O_NOFOLLOW), is
    // refused as access denied rather than as its errno.
    if (fd < 0) return errno == EISDIR || (ownOutput && errno == ELOOP) ? win32::kAccessDenied : ErrnoError();
    // The new File owns fd from here, so every early return below closes it and leaves out
    // untouched.
    File file;
    file.fd_ = fd;
    file.access_ = access;
    struct stat info;
    if (::fstat(fd, &info) != 0) return ErrnoError();
    // A partition is a block device; one is never truncated.
    const bool device = S_ISBLK(info.st_mode);
    // Anything but a regular file or a block device is refused, and so is a device with a
    // truncating disposition.
    if (!(S_ISREG(info.st_mode) || device) || (device && Truncates(disposition))) return win32::kAccessDenied;
    if (ownOutput && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) return win32::kAccessDenied;
    // With the open done, blocking is restored so later reads and writes wait normally.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return ErrnoError();
    // Locks come before truncation, so a sharing conflict leaves the content intact.
    if (const uint32_t error = detail::TakeShareLocks(fd, access, share); error != win32::kSuccess) return error;
    if (Truncates(disposition) && ::ftruncate(fd, 0) != 0) return ErrnoError();
    // out is replaced only on success; the move assignment closes what it held.
    out = std::move(file);
    return win32::kSuccess;
}

// fd stays the caller's; the locks last until it is closed.
uint32_t HoldShareMode(int fd, uint32_t access, uint32_t share) { return detail::TakeShareLocks(fd, access, share); }

// The check uses kRead, so a file opened for writing only is refused reads although its descriptor
// is readable.
uint32_t File::ReadAt(uint64_t offset, void* data, size_t size, size_t* done) const {
    auto* bytes = static_cast<uint8_t*>(data);
    return TransferDirectFirst(
        fd_, direct_fd_, DirectFits(offset, data, size), (access_ & kRead) != 0, offset, size, done,
        [&](int fd, size_t at, size_t n, off_t where) { return CurrentFileCalls().pread(fd, bytes + at, n, where); });
}

uint32_t File::WriteAt(uint64_t offset, const void* data, size_t size, size_t* done) const {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return TransferDirectFirst(
        fd_, direct_fd_, DirectFits(offset, data, size), (access_ & kWrite) != 0, offset, size, done,
        [&](int fd, size_t at, size_t n, off_t where) { return CurrentFileCalls().pwrite(fd, bytes + at, n, where); });
}

// st_size comes from fstat on the open descriptor.
uint32_t File::Size(uint64_t& size) const {
    struct stat info;
    if (fd_ < 0) return win32::kInvalidHandle;
    if (::fstat(fd_, &info) != 0) return ErrnoError();
    size = uint64_t(info.st_size);
    return win32::kSuccess;
}

uint32_t File::SetSize(uint64_t size) const {
    if (fd_ < 0) return win32::kInvalidHandle;
    if (!(access_ & kWrite)) return win32::kAccessDenied;
    // Larger sizes would not fit off_t.
    if (size > uint64_t(INT64_MAX)) return win32::kInvalidParameter;
    return ::ftruncate(fd_, off_t(size)) == 0 ? win32::kSuccess : ErrnoError();
}

uint32_t File::Flush() const {
    if (fd_ < 0) return win32::kInvalidHandle;
    // Goes through the current table, so a test layer can count or fail the sync.
    return CurrentFileCalls().fsync(fd_) == 0 ? win32::kSuccess : ErrnoError();
}

uint32_t File::FlushData() const {
    if (fd_ < 0) return win32::kInvalidHandle;
    return CurrentFileCalls().fdatasync(fd_) == 0 ? win32::kSuccess : ErrnoError();
}

}  // namespace cv::files
