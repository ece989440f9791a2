/*
 * Turns a program's start at login on or off through an XDG autostart desktop entry, kept under
 * the state root for the machine hive and under the user's config folder otherwise.
 * SetAutorunValue checks the name, builds the Exec line with a "/AUTORUN" argument, and replaces
 * the entry atomically, or unlinks it to turn it off. IsAutorunValue reads at most 64 KiB of the
 * entry and compares its program with the given path. SetAutorun and IsAutorunSet do the same for
 * the running program.
 */
#include "volume/helpers/autorun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/user_folders.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/desktop_entry.h"
#include "volume/helpers/paths.h"

namespace cv::volume {
namespace {

constexpr size_t kMaxEntryBytes = 65536;

// The name becomes a file name, so it must be one path component.
bool IsValidValueName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string RunningProgram() {
    std::error_code ec;
    // On failure `ec` is set and the result is empty, which SetAutorunValue refuses as an invalid
    // parameter.
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string EntryText(std::string_view valueName, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + std::string(valueName) + "\nExec=" + exec + "\n";
}

// Replaces the file atomically: a reader sees the old entry or the new one.
uint32_t WriteEntry(const std::filesystem::path& path, const std::string& text) {
    if (!CreateDirectoryPath(path.string())) return GetLastError();
    std::string temp = path.string() + ".XXXXXX";
    // mkostemp fills in the X's in place; the temporary file sits beside the entry, so the rename
    // stays within one file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    bool ok =
        ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    // errno is kept before close, which may change it.
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return win32::kSuccess;
    // When the writes succeeded, the failure was the rename's, so its errno is used.
    err = ok ? errno : err;
    ::unlink(temp.c_str());
    // A short write may leave errno 0, so EIO stands in then.
    return Win32ErrorFromErrno(err != 0 ? err : EIO);
}

// The start of a regular file (a pipe or device placed there is not read).
bool ReadEntry(const std::filesystem::path& path, std::string& text) {
    // O_NONBLOCK keeps the open from waiting on a FIFO placed at the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    text.resize(kMaxEntryBytes);
    // A single read of at most kMaxEntryBytes; a longer entry is cut and a non-regular file yields
    // -1.
    const ssize_t got = ok ? ::read(fd, text.data(), text.size()) : -1;
    ::close(fd);
    text.resize(got > 0 ? size_t(got) : 0);
    return got >= 0;
}

}  // namespace

std::filesystem::path AutorunEntryPath(reg::Hive root, std::string_view valueName) {
    const std::filesystem::path folder =
        root == reg::Hive::LocalMachine ? StatePath("etc/xdg/autostart") : UserConfigFolder() / "autostart";
    return folder / (std::string(valueName) + ".desktop");
}

uint32_t SetAutorunValue(reg::Hive root, std::string_view valueName, std::string_view executablePath, bool on) {
    if (!IsValidValueName(valueName)) return win32::kInvalidParameter;
    const std::filesystem::path path = AutorunEntryPath(root, valueName);
    if (!on) {
        // Turning off an entry that does not exist returns the unlink's error.
        return ::unlink(path.c_str()) == 0 ? win32::kSuccess : Win32ErrorFromErrno(errno);
    }
    const std::optional<std::string> exec = DesktopExecValue(executablePath, "/AUTORUN");
    // The empty path is checked too, since DesktopExecValue may still give a value for it.
    if (executablePath.empty() || !exec) return win32::kInvalidParameter;
    return WriteEntry(path, EntryText(valueName, *exec));
}

uint32_t SetAutorun(reg::Hive root, std::string_view valueName, bool on) {
    return SetAutorunValue(root, valueName, RunningProgram(), on);
}

bool IsAutorunValue(reg::Hive root, std::string_view valueName, std::string_view executablePath) {
    std::string text;
    if (!IsValidValueName(valueName) || !ReadEntry(AutorunEntryPath(root, valueName), text)) return false;
    const std::optional<std::string> program = DesktopExecProgram(text);
    return program && IsSamePath(*program, executablePath);
}

bool IsAutorunSet(reg::Hive root, std::string_view valueName) {
    return IsAutorunValue(root, valueName, RunningProgram());
}

}  // namespace cv::volume
