/*
 * Reads and rewrites the text files holding registry keys, one file per Hive, and reports errors
 * as Win32 codes. Readers take a shared flock on a lock file beside the hive, and writers an
 * exclusive one. UpdateHive loads the current tree under that lock and lets the caller change it.
 * It then writes the formatted text to a temporary file and renames it over the hive, so a reader
 * finds either the old file or the new one, whole.
 */
#include "platform/registry/hive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/user_folders.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/hive_text.h"

namespace cv::reg::detail {

namespace {

// Closes its descriptor when destroyed; copying is deleted, so each descriptor is closed once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The user hive holds one person's settings; the machine hive is readable by all.
mode_t FileMode(Hive hive) { return hive == Hive::CurrentUser ? 0600 : 0644; }

// Permission, privilege and read-only file system errors all become access denied; every other
// errno goes through the common table.
uint32_t ErrorFromErrno(int err) {
    return (err == EACCES || err == EPERM || err == EROFS) ? win32::kAccessDenied : Win32ErrorFromErrno(err);
}

// Lock file beside the hive, its owner's alone: a user who could open it,
// even for reading, could hold the lock and stop the owner's reads and
// writes. -1 when it cannot be had (a reader then goes on without it, which
// is safe because writers only ever rename whole files).
int OpenLockFile(const std::filesystem::path& hive, bool create) {
    const std::string lockPath = hive.string() + ".lock";
    // Readers open without creating, so an absent lock file just means reading without a lock.
    // O_NOFOLLOW refuses a symbolic link in the lock file's place.
    const int fd = ::open(lockPath.c_str(), (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mode given to open applies only on creation, so fchmod also sets 0600 on a lock file
    // that already existed with another mode.
    if (fd >= 0 && create && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Blocks until the lock is held, retrying when a signal interrupts; any other failure returns
// without the lock.
void LockWithRetry(int fd, int operation) {
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

uint32_t LoadUnlocked(const std::filesystem::path& path, KeyNode& root) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A hive that does not exist yet reads as an empty root key.
        if (errno == ENOENT) {
            root = KeyNode{};
            return win32::kSuccess;
        }
        return ErrorFromErrno(errno);
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ErrorFromErrno(errno);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    std::string error;
    // Text that does not parse gives kBadDb.
    return ParseHive(text, root, error) ? win32::kSuccess : win32::kBadDb;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

uint32_t ReplaceFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    // mkostemp replaces the six X with a unique suffix. The temporary file therefore sits in the
    // hive's own folder, and the rename stays on one file system.
    std::string temp = path.string() + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return ErrorFromErrno(errno);
    }
    // The mode is set before any text goes in, and fsync puts the data on disk before the rename
    // makes it visible.
    const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    // Saved before rename or unlink can overwrite errno.
    const int writeErrno = errno;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        // When writing failed, its saved errno is reported; otherwise errno is the rename's.
        const uint32_t error = ErrorFromErrno(written ? errno : writeErrno);
        ::unlink(temp.c_str());
        return error;
    }
    // The rename itself must reach the disk for the change to survive a crash.
    Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced does not turn a completed rename into an error.
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return win32::kSuccess;
}

uint32_t CreateFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path partial;
    // Each prefix of the path is created in turn; for example, "/a/b" tries "/", "/a", then
    // "/a/b". Folders that already exist keep their mode.
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return ErrorFromErrno(errno);
        }
    }
    return win32::kSuccess;
}

}  // namespace

std::filesystem::path HivePath(Hive hive) {
    if (hive == Hive::CurrentUser) {
        return cv::UserConfigFolder() / "cryvane" / "user.reg";
    }
    return StatePath("var/lib/cryvane/machine.reg");
}

uint32_t ReadHive(Hive hive, KeyNode& root) {
    const std::filesystem::path path = HivePath(hive);
    // Without a lock file the read goes on unlocked. The shared lock is held until lock is
    // destroyed, which happens after the load returns.
    Fd lock(OpenLockFile(path, false));
    if (lock.get() >= 0) {
        LockWithRetry(lock.get(), LOCK_SH);
    }
    return LoadUnlocked(path, root);
}

uint32_t UpdateHive(Hive hive, const std::function<uint32_t(KeyNode&)>& change) {
    const std::filesystem::path path = HivePath(hive);
    // The user's folders are private and the machine's readable by all, matching the file modes.
    const mode_t folderMode = hive == Hive::CurrentUser ? 0700 : 0755;
    if (uint32_t error = CreateFolders(path.parent_path(), folderMode)) {
        return error;
    }
    Fd lock(OpenLockFile(path, true));
    if (lock.get() < 0) {
        return ErrorFromErrno(errno);
    }
    // The exclusive lock is held from the load through the rename, so two updates cannot both
    // start from the same old tree.
    LockWithRetry(lock.get(), LOCK_EX);
    KeyNode root;
    if (uint32_t error = LoadUnlocked(path, root)) {
        return error;
    }
    // A nonzero code from change stops the update, and the file stays as it was.
    if (uint32_t error = change(root)) {
        return error;
    }
    return ReplaceFile(path, FormatHive(root), FileMode(hive));
}

}  // namespace cv::reg::detail
