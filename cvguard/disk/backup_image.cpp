/*
 * Copies an image file to a backup file on behalf of a requester. BackupImageFunc turns both
 * request names into paths and impersonates the requester. Copy then opens the image through
 * OpenImage, writes a hidden temporary file in the backup's folder with CopyData, syncs it, and
 * renames it over the backup. Finally the folder is synced. Each failure is logged and returns a
 * Win32 code; once the temporary file exists, a failure removes it.
 */
#include "cvguard/disk/backup_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "cvguard/disk/device_paths.h"
#include "cvguard/service_logger.h"
#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/journal_place.h"

namespace {

using cv::files::File;
namespace win32 = cv::win32;

// This must run right after the failing call, while errno still belongs to it.
uint32_t ErrnoError() { return cv::Win32ErrorFromErrno(errno); }

// The image, opened as a regular file that its name (not a link) gives.
uint32_t OpenImage(const std::string& path, File& image) {
    const uint32_t opened =
        File::Open(path, cv::files::kRead, cv::files::kShareRead, cv::files::Disposition::kOpenExisting, image);
    if (opened != win32::kSuccess) return opened;
    struct stat named {
    }, held{};
    if (::lstat(path.c_str(), &named) != 0) return ErrnoError();
    if (::fstat(image.fd(), &held) != 0) return ErrnoError();
    // The name must be a regular file, not a link, and must match the opened descriptor's device
    // and inode. A name replaced after the open is refused.
    if (!S_ISREG(named.st_mode) || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        return win32::kAccessDenied;
    }
    return win32::kSuccess;
}

bool AllZero(const std::vector<uint8_t>& chunk, size_t size) {
    // The last chunk may be shorter than the vector, so only `size` bytes are compared.
    return std::all_of(chunk.begin(), chunk.begin() + ptrdiff_t(size), [](uint8_t byte) { return byte == 0; });
}

// Copies the image into `out`; holes (chunks of zeros) stay holes.
uint32_t CopyData(const File& image, uint64_t size, int out) {
    std::vector<uint8_t> chunk(kBackupChunk);
    for (uint64_t offset = 0; offset < size;) {
        // Holes are skipped a chunk at a time: the copy has them too.
        const off_t data = ::lseek(image.fd(), off_t(offset), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // holes to the end
        // Rounds down to a chunk start: with 65536-byte chunks, data at 200000 gives 196608, so
        // the copy jumps there from a lower offset.
        const uint64_t chunkOfData = data > 0 ? uint64_t(data) - uint64_t(data) % kBackupChunk : offset;
        if (chunkOfData > offset) {
            offset = std::min(size, chunkOfData);
            continue;
        }
        const size_t length = size_t(std::min<uint64_t>(kBackupChunk, size - offset));
        size_t done = 0;
        const uint32_t read = image.ReadAt(offset, chunk.data(), length, &done);
        if (read != win32::kSuccess || done != length) {
            CVGUARD_LOG("Read %u byte offset %llu from input file failed: error=%u\n", unsigned(length),
                        static_cast<unsigned long long>(offset), read != 0 ? read : win32::kHandleEof);
            return read != win32::kSuccess ? read : win32::kHandleEof;
        }
        // The output file is new, so a skipped chunk of zeros stays a hole and reads back as
        // zeros.
        const bool hole = AllZero(chunk, length);
        for (size_t written = 0; written < length && !hole;) {
            const ssize_t n = ::pwrite(out, chunk.data() + written, length - written, off_t(offset + written));
            if (n < 0 && errno == EINTR) continue;
            // Treating a zero-byte write as a fault stops the loop from spinning forever.
            if (n <= 0) {
                const uint32_t error = n < 0 ? ErrnoError() : win32::kWriteFault;
                CVGUARD_LOG("Write %u byte offset %llu to backup file failed: error=%u\n", unsigned(length),
                            static_cast<unsigned long long>(offset), error);
                return error;
            }
            written += size_t(n);
        }
        offset += length;
    }
    // Sets the final length even when trailing chunks were skipped as holes.
    return ::ftruncate(out, off_t(size)) == 0 ? win32::kSuccess : ErrnoError();
}

// The copy, as the calling thread's user, through the backup folder's descriptor.
uint32_t Copy(const std::string& imagePath, const std::filesystem::path& backupPath) {
    File image;
    if (const uint32_t error = OpenImage(imagePath, image); error != win32::kSuccess) {
        CVGUARD_LOG("Open input file '%s' failed: error=%u\n", imagePath.c_str(), error);
        return error;
    }
    uint64_t size = 0;
    if (const uint32_t error = image.Size(size); error != win32::kSuccess) {
        CVGUARD_LOG("Can't get size of input file '%s': error=%u\n", imagePath.c_str(), error);
        return error;
    }
    const std::string name = backupPath.filename().string();
    // Opening the folder once means openat, renameat and the final sync all act on the same
    // folder, even if its path changes meanwhile.
    cv::UniqueFd folder(::open(backupPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string tag = cv::volume::detail::NewJournalTag();
    // The backup name must be a plain entry: empty (a trailing slash), "." and ".." are refused.
    // errno is consulted only when opening the folder failed.
    if (!folder.valid() || name.empty() || name == "." || name == ".." || tag.empty()) {
        const uint32_t error =
            !folder.valid() ? (errno == ENOENT ? win32::kPathNotFound : ErrnoError()) : win32::kBadPathname;
        CVGUARD_LOG("Create backup file '%s' failed: error=%u\n", backupPath.c_str(), error);
        return error;
    }
    // The tag makes the name differ from call to call. O_EXCL fails if the name already exists,
    // and O_NOFOLLOW refuses a link there.
    const std::string temporary = "." + name + "." + tag + ".new";
    cv::UniqueFd out(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        const uint32_t error = ErrnoError();
        CVGUARD_LOG("Create backup file '%s' failed: error=%u\n", backupPath.c_str(), error);
        return error;
    }
    // fchmod sets exactly 0600, whatever the umask removed from the creation mode.
    uint32_t error = ::fchmod(out.get(), 0600) == 0 ? CopyData(image, size, out.get()) : ErrnoError();
    // Syncing before the rename means the backup's name is only ever given to complete data.
    if (error == win32::kSuccess && ::fsync(out.get()) != 0) error = ErrnoError();
    out.Reset();
    if (error == win32::kSuccess && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        error = ErrnoError();
    }
    // The rename never happened, so the old backup is unchanged and only the temporary file is
    // removed.
    if (error != win32::kSuccess) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        CVGUARD_LOG("Backing up '%s' failed: error=%u; an old backup stays as it was\n", imagePath.c_str(), error);
        return error;
    }
    // Syncing the folder makes the rename durable, and its result is what is returned.
    return cv::volume::detail::SyncFolder(folder.get());
}

}  // namespace

uint32_t BackupImageFunc(const std::string& imageName, const std::string& backupName,
                         const RequesterIdentity* requester) {
    CVGUARD_LOG("Backing up file '%s' to '%s'\n", imageName.c_str(), backupName.c_str());
    const std::optional<std::string> image = ImagePathFromName(imageName);
    const std::optional<std::string> backup = ImagePathFromName(backupName);
    if (!image || !backup) {
        CVGUARD_LOG("Backing up failed: the names are no absolute paths\n");
        return win32::kBadPathname;
    }
    // Without a requester, no file is opened at all.
    if (requester == nullptr) {
        CVGUARD_LOG("Backing up failed: no requester came with the request\n");
        return win32::kAccessDenied;
    }
    // Copy runs under the requester's identity, so both files are opened with the requester's
    // rights.
    ThreadImpersonation impersonation(*requester);
    if (impersonation.failed()) return win32::kAccessDenied;
    const uint32_t error = Copy(*image, *backup);
    if (error == win32::kSuccess) CVGUARD_LOG("Image backed up\n");
    return error;
}
