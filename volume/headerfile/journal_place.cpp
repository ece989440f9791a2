#include "volume/headerfile/journal_place.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "volume/headerfile/header_journal.h"

namespace cv::volume::detail {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

}  // namespace

std::string JournalPlace::JournalName() const { return imageName + kJournalSuffix; }

std::string JournalPlace::TemporaryName() const { return imageName + kJournalTemporarySuffix; }

uint32_t LocateJournal(int imageFd, JournalPlace& out) {
    struct stat image {};
    if (::fstat(imageFd, &image) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISREG(image.st_mode)) return win32::kAccessDenied;
    // The kernel's name of the open file: the path it was opened by, links resolved.
    char path[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(imageFd);
    const ssize_t length = ::readlink(self.c_str(), path, PATH_MAX);
    if (length <= 0) return Win32ErrorFromErrno(length < 0 ? errno : ENOENT);
    const std::string_view name(path, size_t(length));
    const size_t slash = name.rfind('/');
    if (name.front() != '/' || slash == std::string_view::npos || name.ends_with(kDeletedMark)) {
        return win32::kFileNotFound;
    }
    const std::string folderPath(slash == 0 ? std::string_view("/") : name.substr(0, slash));
    std::string imageName(name.substr(slash + 1));
    if (imageName.size() + std::string_view(kJournalTemporarySuffix).size() > NAME_MAX) {
        return win32::kFilenameExcedRange;
    }
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return Win32ErrorFromErrno(errno);
    // The folder must hold this very file, not one that took its name since.
    struct stat entry {};
    if (::fstatat(folder.get(), imageName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        entry.st_dev != image.st_dev || entry.st_ino != image.st_ino) {
        return win32::kFileNotFound;
    }
    out.folder = std::move(folder);
    out.imageName = std::move(imageName);
    return win32::kSuccess;
}

uint32_t SyncFolder(int folderFd) {
    return files::CurrentFileCalls().fsync(folderFd) == 0 ? win32::kSuccess : Win32ErrorFromErrno(errno);
}

uint32_t RemoveEntry(int folderFd, const std::string& name) {
    if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
        return errno == ENOENT ? win32::kSuccess : Win32ErrorFromErrno(errno);
    }
    return SyncFolder(folderFd);
}

}  // namespace cv::volume::detail
