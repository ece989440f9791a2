/*
 * Appends lines to log files that are opened without following a final symbolic link, kept only if
 * they are regular files, and set to 0640 when this user owns them. A BoundedLogFile keeps one
 * descriptor with the path, device and inode it was opened on, and SizeOfCurrent reuses it only
 * while the path still names that inode. Append holds the object's lock; when the line would pass
 * the limit it also takes a process-wide rotation lock, checks again, and renames the file to
 * "<name>.old".
 */
#include "platform/base/bounded_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace cv {

namespace {

constexpr mode_t kLogMode = 0640;

int OpenLog(const std::filesystem::path& path, struct stat& info) {
    // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link, so a link in
    // the log's place is never written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogMode);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    // A log of ours left readable by everyone (made before logs were private).
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != kLogMode) ::fchmod(fd, kLogMode);
    return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
    // A short write counts as a failure.
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

BoundedLogFile::~BoundedLogFile() { Close(); }

void BoundedLogFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t BoundedLogFile::SizeOfCurrent(const std::filesystem::path& path) {
    struct stat named {};
    // lstat rather than stat is used because a link put in the path's place has its own inode,
    // which forces a reopen that O_NOFOLLOW then refuses.
    if (fd_ >= 0 && path == path_ && ::lstat(path.c_str(), &named) == 0 && named.st_dev == device_ &&
        named.st_ino == inode_) {
        return named.st_size;
    }
    Close();
    struct stat info {};
    fd_ = OpenLog(path, info);
    if (fd_ < 0) return -1;
    path_ = path;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return info.st_size;
}

bool BoundedLogFile::Append(const std::filesystem::path& path, std::string_view line, const LogLineFormat& format,
                            uint64_t limit) {
    std::lock_guard held(lock_);
    int64_t size = SizeOfCurrent(path);
    if (size < 0) return false;
    // With a limit of 16, lines of 6 and 7 bytes fit (13 in all), and a third line of 6 bytes
    // makes 19, so the file is rotated.
    if (static_cast<uint64_t>(size) + line.size() > limit) {
        // One thread of the process moves the file aside; the others then
        // find the new one.
        static std::mutex rotating;
        std::lock_guard rotation(rotating);
        // Closing and reopening picks up a file that another writer has already rotated, so it is
        // not moved aside a second time.
        Close();
        size = SizeOfCurrent(path);
        if (size < 0) return false;
        if (static_cast<uint64_t>(size) + line.size() > limit) {
            Close();
            const std::filesystem::path old = path.string() + ".old";
            if (::rename(path.c_str(), old.c_str()) != 0) return false;
            if (SizeOfCurrent(path) < 0) return false;
            WriteAll(fd_, format("Log file reached its limit of " + std::to_string(limit) +
                                 " bytes; the earlier lines are in '" + old.filename().string() + "'\n"));
        }
    }
    return WriteAll(fd_, line);
}

bool AppendLogLine(const std::filesystem::path& path, std::string_view line, const LogLineFormat& format,
                   uint64_t limit) {
    BoundedLogFile file;
    return file.Append(path, line, format, limit);
}

}  // namespace cv
