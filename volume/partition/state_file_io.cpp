/*
 * Opens, reads and writes small state files under a folder descriptor. OpenStateFile opens through
 * detail::OpenTrustedEntry when owners are given, otherwise through openat without following
 * links. Either way it then accepts only a regular file with one link. CreateStateFileWhole
 * writes, syncs and renames a temporary, so readers see either the old file or the whole new one.
 * RewriteInPlace overwrites bytes and then fdatasyncs.
 */
#include "volume/partition/state_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "volume/headerfile/journal_place.h"

namespace cv::volume::partition_files {
namespace {

uint32_t ErrnoError() { return Win32ErrorFromErrno(errno); }

// Added to a state file's name while it is written whole.
constexpr const char* kTemporarySuffix = ".new";

}  // namespace

uint32_t OpenStateFile(int folderFd, const std::string& name, bool write, UniqueFd& out,
                       std::span<const uid_t> owners) {
    UniqueFd fd;
    if (!owners.empty()) {
        if (const uint32_t error = detail::OpenTrustedEntry(folderFd, name, owners, write, fd);
            error != win32::kSuccess) {
            return error;
        }
    } else {
        // O_NONBLOCK: a FIFO planted at the name must not hang the opener.
        const int flags = (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        fd.Reset(::openat(folderFd, name.c_str(), flags));
        if (!fd.valid()) {
            // ENOENT becomes kFileNotFound, which callers read as no operation. ELOOP, from
            // O_NOFOLLOW meeting a symlink, becomes access denied.
            if (errno == ENOENT) return win32::kFileNotFound;
            return errno == ELOOP ? win32::kAccessDenied : ErrnoError();
        }
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return ErrnoError();
    // FIFOs, devices, folders and files with extra hard links are refused.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return win32::kAccessDenied;
    out = std::move(fd);
    return win32::kSuccess;
}

uint32_t ReadStateFile(int fd, size_t limit, std::vector<uint8_t>& out) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return ErrnoError();
    // A file over the limit is refused, while a shorter one is read whole. With limit 48, a
    // 50-byte file gives kInvalidData and a 40-byte file gives 40 bytes.
    if (uint64_t(info.st_size) > limit) return win32::kInvalidData;
    out.assign(size_t(info.st_size), 0);
    return ReadAllAt(fd, out, 0);
}

uint32_t CreateStateFileWhole(int folderFd, const std::string& name, std::span<const uint8_t> bytes, uint32_t mode,
                              const std::string& temporaryName) {
    // The default temporary is the name plus ".new".
    const std::string temporary = temporaryName.empty() ? name + kTemporarySuffix : temporaryName;
    // A temporary left by a cut run is ours to replace; anything else there
    // (a link, a folder) makes the unlink or the exclusive create fail.
    ::unlinkat(folderFd, temporary.c_str(), 0);
    UniqueFd fd(::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return ErrnoError();
    // fchmod sets the exact mode whatever the umask; a write is attempted only after it succeeds.
    uint32_t error = ::fchmod(fd.get(), mode) == 0 ? WriteAllAt(fd.get(), bytes, 0) : ErrnoError();
    if (error == win32::kSuccess && files::CurrentFileCalls().fsync(fd.get()) != 0) error = ErrnoError();
    // The temporary is closed before the rename, after its data was synced.
    fd.Reset();
    if (error == win32::kSuccess && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        error = ErrnoError();
    }
    // On any failure the temporary is removed, and the name keeps whatever file it had.
    if (error != win32::kSuccess) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return error;
    }
    // The folder is synced so the rename itself survives a crash.
    return detail::SyncFolder(folderFd);
}

// Callers use this for small fixed-position updates, such as the progress count.
uint32_t RewriteInPlace(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
    if (const uint32_t error = WriteAllAt(fd, bytes, offset); error != win32::kSuccess) return error;
    return files::CurrentFileCalls().fdatasync(fd) == 0 ? win32::kSuccess : ErrnoError();
}

}  // namespace cv::volume::partition_files
