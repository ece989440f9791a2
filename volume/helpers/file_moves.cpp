#include "volume/helpers/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting what close says.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Keeps the error of the failed step as the caller's last error.
bool Fail(int err) {
    SetLastError(Win32ErrorFromErrno(err));
    return false;
}

std::string FolderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Makes a rename in the folder durable.
void SyncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

std::string TemporaryName(const std::string& folder) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, "CVTMP%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return folder + "/" + name;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

// Copies the regular file source to a new temporary file in folder, synced to
// the disk, with the source's permissions; the temporary's path goes to temp.
bool CopyInto(const std::string& source, const std::string& folder, std::string& temp) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) return Fail(errno);
    if (!S_ISREG(info.st_mode)) return Fail(EISDIR);
    temp = TemporaryName(folder);
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return Fail(errno);
    std::vector<char> buffer(1 << 20);
    bool ok = ::fchmod(out.get(), info.st_mode & 07777) == 0;
    while (ok) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = WriteAll(out.get(), buffer.data(), size_t(got));
    }
    ok = ok && ::fsync(out.get()) == 0;
    int err = ok ? 0 : errno;
    if (!out.Close() && err == 0) err = errno;  // a late write error shows here
    if (!ok || err != 0) {
        ::unlink(temp.c_str());
        return Fail(err != 0 ? err : EIO);
    }
    return true;
}

// A second name for source's file in folder: a hard link where the file
// system has them, else a synced copy.
bool PlaceInto(const std::string& source, const std::string& folder, std::string& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = TemporaryName(folder);
        if (::link(source.c_str(), temp.c_str()) == 0) return true;
        if (errno != EEXIST) break;
    }
    if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return Fail(errno);
    return CopyInto(source, folder, temp);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Fail(errno);
    return S_ISREG(info.st_mode) || Fail(EISDIR);
}

}  // namespace

bool MoveOrCopyFile(std::string_view fromView, std::string_view toView) {
    const std::string from(fromView);
    const std::string to(toView);
    if (::rename(from.c_str(), to.c_str()) == 0) {
        SyncFolder(FolderOf(to));
        return true;
    }
    if (errno != EXDEV) return Fail(errno);
    std::string temp;
    if (!CopyInto(from, FolderOf(to), temp)) return false;
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Fail(err);
    }
    SyncFolder(FolderOf(to));
    return ::unlink(from.c_str()) == 0 || Fail(errno);
}

bool SwapFiles(std::string_view aView, std::string_view bView) {
    const std::string a(aView);
    const std::string b(bView);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        SyncFolder(FolderOf(a));
        SyncFolder(FolderOf(b));
        return true;
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Fail(errno);
    if (!IsRegularFile(a) || !IsRegularFile(b)) return false;

    // b's file beside a, a's file beside b; then each is renamed over its
    // target, which always leaves an original at both paths.
    std::string bBesideA;
    std::string aBesideB;
    if (!PlaceInto(b, FolderOf(a), bBesideA)) return false;
    if (!PlaceInto(a, FolderOf(b), aBesideB)) {
        const uint32_t error = GetLastError();
        ::unlink(bBesideA.c_str());
        SetLastError(error);
        return false;
    }
    if (::rename(bBesideA.c_str(), a.c_str()) != 0) {
        const int err = errno;
        ::unlink(bBesideA.c_str());
        ::unlink(aBesideB.c_str());
        return Fail(err);
    }
    SyncFolder(FolderOf(a));
    if (::rename(aBesideB.c_str(), b.c_str()) != 0) {
        const int err = errno;
        // a holds b's file now and b still its own: put a's file back at a.
        std::string back;
        const bool restored = ::rename(aBesideB.c_str(), a.c_str()) == 0 ||
                              (CopyInto(aBesideB, FolderOf(a), back) && ::rename(back.c_str(), a.c_str()) == 0);
        if (restored) {
            ::unlink(aBesideB.c_str());
            SyncFolder(FolderOf(a));
        } else {
            if (!back.empty()) ::unlink(back.c_str());
            CV_LOG(ProgramLogger(), "SwapFiles: '%s' could not be put back; it is kept as '%s'\n", a.c_str(),
                   aBesideB.c_str());
        }
        return Fail(err);
    }
    SyncFolder(FolderOf(b));
    return true;
}

}  // namespace cv::volume
