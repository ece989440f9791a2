/*
 * Path and file helpers over POSIX calls: comparing two paths by identity, creating folders,
 * finding the nearest existing ancestor, reading sizes and formatting a duration. IsSamePath and
 * NearestExistingPath share Normalised, which makes a path absolute against the current folder and
 * lexically normal. Failures show up as false with the last error set, or as empty or zero
 * results.
 */
#include "volume/helpers/paths.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/files/share_file.h"

namespace cv::volume {
namespace {

std::filesystem::path Normalised(std::string_view path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    // When the current folder cannot be read, the path is normalised as given.
    if (ec) absolute = std::filesystem::path(path);
    std::filesystem::path normal = absolute.lexically_normal();
    // "/a/b/" and "/a/b" name one folder.
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    // The root "/" has no relative part and stays as it is.
    return normal;
}

}  // namespace

bool IsSamePath(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    struct stat first {};
    struct stat second {};
    // If either stat fails, the files' identity is unknown, so the two spellings are compared
    // instead.
    if (::stat(std::string(a).c_str(), &first) == 0 && ::stat(std::string(b).c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return Normalised(a) == Normalised(b);
}

bool CreateDirectoryPath(std::string_view path, mode_t mode) {
    if (path.empty()) {
        SetLastError(87);
        return false;
    }
    // The search starts at 1 so that a leading "/" never asks mkdir for an empty name; for
    // "/x/y/file" the folders "/x" and "/x/y" are made.
    for (size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string folder(path.substr(0, slash));
        if (folder.back() == '/') continue;  // "//" adds no folder
        if (::mkdir(folder.c_str(), mode) == 0) continue;
        const int err = errno;
        struct stat info {};
        // EEXIST with a non-folder in the way is reported as ENOTDIR.
        if (err == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        SetLastError(Win32ErrorFromErrno(err == EEXIST ? ENOTDIR : err));
        return false;
    }
    return true;
}

std::string MakeModulePath(std::string_view fileName) { return (ProgramFolder() / fileName).string(); }

std::filesystem::path NearestExistingPath(std::string_view path) {
    if (path.empty()) return {};
    std::filesystem::path candidate = Normalised(path);
    while (true) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) return candidate;
        // The walk has reached the root, or the empty parent of a relative path, without finding
        // anything that exists.
        if (!candidate.has_relative_path()) return {};
        candidate = candidate.parent_path();
    }
}

uint64_t GetFileSize64(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    // A block device's st_size is not its capacity, so the kernel is asked for the byte count.
    if (S_ISBLK(info.st_mode)) {
        uint64_t bytes = 0;
        return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }
    // Pipes, folders and other kinds of file give 0.
    return S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
}

uint64_t GetFileSizeByName(std::string_view path) {
    files::File file;
    if (files::File::Open(std::filesystem::path(path), files::kRead, files::kShareRead | files::kShareWrite,
                          files::Disposition::kOpenExisting, file) != 0) {
        return 0;
    }
    return GetFileSize64(file.fd());
}

std::string FormatElapsedTime(uint64_t milliseconds) {
    char text[40];
    // Example: 3,723,000 ms gives 1 hour, 62 minutes mod 60 = 2 and 3723 seconds mod 60 = 3, so
    // "01:02:03"; hours above 99 take more digits.
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(milliseconds / 3600000),
                  static_cast<unsigned long long>(milliseconds / 60000 % 60),
                  static_cast<unsigned long long>(milliseconds / 1000 % 60));
    return text;
}

}  // namespace cv::volume
