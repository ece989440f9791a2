/*
 * The widget-free checks behind the image file page: the home folder fallback, the first free
 * ImageN.grd name, the default extension, a probe of what the chosen path allows, and creation of
 * missing folders. CheckImageFile tries an exclusive create first. Only when that fails with
 * EEXIST does it inspect the existing entry, mapping what it finds to an ImageFileStatus and a
 * Win32 error for the page's box.
 */
#include "cvhub/wizard/image_file_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/helpers/paths.h"

namespace cv::hub {
namespace {

// The name loop stops before this value, so the last number tried is one less.
constexpr uint32_t kLastNumber = std::numeric_limits<uint32_t>::max();
constexpr const char* kImageExtension = ".grd";
// The box's texts for entries that are no regular file.
constexpr uint32_t kNamesFolder = 267;     // the path names a folder
constexpr uint32_t kNotRegularFile = 222;  // a FIFO, device, socket or link

// lstat is used so that a dangling link still counts as taken.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// An existing entry: only a regular file the user may write, in use by
// nothing (a mounted image keeps its share mode), may be overwritten.
ImageFileCheck CheckExisting(const std::string& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return {ImageFileStatus::kError, kNamesFolder};
    if (!S_ISREG(info.st_mode)) return {ImageFileStatus::kError, kNotRegularFile};
    files::File file;
    // Opening for reading and writing while sharing only reading fails when the user may not write
    // the file or when another holder's share mode conflicts. The opened file serves only as a
    // probe.
    const uint32_t opened = files::File::Open(path, files::kRead | files::kWrite, files::kShareRead,
                                              files::Disposition::kOpenExisting, file);
    if (opened != win32::kSuccess) return {ImageFileStatus::kError, opened};
    return {ImageFileStatus::kExists, 0};
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty or relative $HOME is ignored; only a value starting with '/' is used.
    return home != nullptr && *home == '/' ? home : "/";
}

std::string DefaultImageName(const std::string& folder) {
    // A trailing slash is added when missing, so an empty folder becomes "/".
    const std::string base = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    for (uint32_t n = 1; n < kLastNumber; ++n) {
        std::string name = base + "Image" + std::to_string(n) + kImageExtension;
        if (!Exists(name)) return name;
    }
    return {};
}

std::string DefaultExtension::Apply(const std::string& name) {
    // A name equal to lastAppended_ is returned unchanged. For example, "a" becomes "a.grd" and
    // lastAppended_ becomes "a"; if the user edits it back to "a", "a" is kept.
    if (name.empty() || name == lastAppended_) return name;
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // Only a dot after the last slash counts as an extension: "/x.d/img" gets ".grd", while
    // "/x/img.bin" does not.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
    lastAppended_ = name;
    return name + kImageExtension;
}

ImageFileCheck CheckImageFile(const std::string& path) {
    if (path.empty()) return {ImageFileStatus::kError, win32::kBadPathname};
    // O_EXCL with O_NOFOLLOW makes the probe fail on any existing entry, links included, instead
    // of opening it. A probe file that was created is closed and removed at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return {ImageFileStatus::kAvailable, 0};
    }
    const int err = errno;
    struct stat info {};
    // lstat lets a link be refused as a link rather than judged by its target.
    if (err == EEXIST && ::lstat(path.c_str(), &info) == 0) {
        return S_ISLNK(info.st_mode) ? ImageFileCheck{ImageFileStatus::kError, kNotRegularFile}
                                     : CheckExisting(path, info);
    }
    // ENOENT from an O_CREAT open means a folder on the path is missing.
    if (err == ENOENT) return {ImageFileStatus::kNoFolder, 0};
    return {ImageFileStatus::kError, Win32ErrorFromErrno(err)};
}

bool CreateImageFolders(const std::string& path, uint32_t& error) {
    // On failure, the thread's last error is handed back for the page's box.
    if (volume::CreateDirectoryPath(path, 0700)) return true;
    error = GetLastError();
    return false;
}

}  // namespace cv::hub
