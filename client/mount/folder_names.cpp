// Mount folders: their driver names, whether one can take a mount, and the
// path the daemons are given for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/empty_directory.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "volume/helpers/disk_info.h"
#include "volume/helpers/program_context.h"
#include "client/mount/driver_calls.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

// The prefix driver names of mount folders begin with.
constexpr std::string_view kDosDevices = "\\DosDevices\\";

}  // namespace

// Null becomes the empty name, giving "\DosDevices\/". The prefix and trailing slash are each
// added only when absent, so "/mnt/x" becomes "\DosDevices\/mnt/x/" and canonifying that again
// changes nothing.
std::string CanonifyMountFolderNameA(const char* path) {
    std::string name = path != nullptr ? path : "";
    if (!name.starts_with(kDosDevices)) name.insert(0, kDosDevices);
    if (!name.ends_with('/')) name.push_back('/');
    return name;
}

std::u16string CanonifyMountFolderName(const char* path) {
    std::u16string name = ToWideString(CanonifyMountFolderNameA(path));
    CV_LOG(ProgramLogger(), "CanonifyMountFolderName convert '%s' to '%s'\n", path != nullptr ? path : "",
           Utf8Of(name).c_str());
    return name;
}

// A failed conversion gives the empty string, the same as empty input.
std::u16string ToWideString(const std::string& text) {
    std::u16string wide;
    return Utf8ToUtf16(text, wide) ? wide : std::u16string();
}

// Relative paths and folders on a file system other than kFileSystemFull are refused. O_PATH with
// O_NOFOLLOW opens the folder itself, and a symlink or non-directory at the path fails with
// ENOTDIR or ELOOP, which is logged as not a directory.
bool IsEmptyFolder(const char* path) {
    if (path == nullptr || path[0] != '/') {
        CV_LOG(ProgramLogger(), "FindFirstFile '%s' said that it is not directory\n", path != nullptr ? path : "");
        return false;
    }
    if (GetFileSystemKind(path) != kFileSystemFull) return false;
    const UniqueFd folder(::open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::error_code error;
    if (folder.valid() && IsEmptyDirectory(folder.get(), error)) return true;
    // The cause comes from IsEmptyDirectory when the open succeeded, from errno when it did not; a
    // non-empty folder with no error (cause 0) logs nothing.
    const int cause = folder.valid() ? error.value() : errno;
    if (!folder.valid() && (cause == ENOTDIR || cause == ELOOP)) {
        CV_LOG(ProgramLogger(), "FindFirstFile '%s' said that it is not directory\n", path);
    } else if (cause != 0) {
        CV_LOG(ProgramLogger(), "failed to FindFirstHandle '%s', err=%d\n", path, int(Win32ErrorFromErrno(cause)));
    }
    return false;
}

// std::filesystem::canonical resolves symlinks and dot components and needs the path to exist; any
// failure, or a relative path, gives the empty string.
std::string CanonicalMountFolder(const char* path) {
    if (path == nullptr || path[0] != '/') return {};
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    return ec ? std::string() : canonical.string();
}

}  // namespace cv::volume
