// Backup files: the header block alone, readable by their owner only.
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_backup.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::volume {
namespace {

constexpr mode_t kBackupMode = 0600;

CLogger& Log() { return ProgramLogger(); }

}  // namespace

uint32_t WriteBackupFile(const std::filesystem::path& path, std::span<const uint8_t> block) {
    if (!IsHeaderBlockLength(block.size())) return win32::kInvalidParameter;
    if (path.has_parent_path()) SetLastBackupDir(path.parent_path().string());
    files::File file;
    // Never through a link, nor into a file that is not the user's own.
    uint32_t error = files::File::OpenOwnOutput(path, files::kWrite, files::kShareNone, files::Disposition::kOpenAlways,
                                                file, kBackupMode);
    if (error != win32::kSuccess) {
        CV_LOG(Log(), "Failed to open dest file: <%s>\n", path.c_str());
        return error;
    }
    // A header invites offline guessing: no one else may read it, also when
    // an older file of looser mode is overwritten.
    if (::fchmod(file.fd(), kBackupMode) != 0) {
        CV_LOG(Log(), "Failed to open dest file: <%s>\n", path.c_str());
        return win32::kAccessDenied;
    }
    size_t done = 0;
    if (error = file.SetSize(0); error == win32::kSuccess) error = file.WriteAt(0, block.data(), block.size(), &done);
    if (error == win32::kSuccess) error = done == block.size() ? file.Flush() : win32::kWriteFault;
    if (error != win32::kSuccess) CV_LOG(Log(), "Failed to write data to file or write enough data\n");
    return error;
}

uint32_t ReadBackupFile(const std::filesystem::path& path, std::vector<uint8_t>& block) {
    block.clear();
    // The file the path names itself: a link (or a link put in its place
    // before the open) is refused, never followed.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return Win32ErrorFromErrno(errno);
    if (S_ISLNK(entry.st_mode)) return win32::kStoppedOnSymlink;
    files::File file;
    uint32_t error = files::File::Open(path, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, file);
    struct stat opened {};
    if (error == win32::kSuccess &&
        (::fstat(file.fd(), &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino)) {
        error = win32::kStoppedOnSymlink;
    }
    uint64_t size = 0;
    if (error == win32::kSuccess) error = file.Size(size);
    if (error != win32::kSuccess) return error;
    if (!IsHeaderBlockLength(size)) return win32::kInvalidData;
    block.assign(size_t(size), 0);
    size_t done = 0;
    error = file.ReadAt(0, block.data(), block.size(), &done);
    if (error == win32::kSuccess && done != block.size()) error = win32::kHandleEof;
    if (error != win32::kSuccess) block.clear();
    return error;
}

}  // namespace cv::volume
