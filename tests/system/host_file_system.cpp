/*
 * Sets up an ext4 file system in a 40 MiB file on a loop device, mounted on a folder, that a test
 * can freeze and thaw. The destructor thaws it and lazily unmounts it.
 */
#include "tests/system/host_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/system/child_process.h"

namespace cv::system_test {

std::string HostFileSystem::Make(const std::filesystem::path& file, const std::filesystem::path& mountFolder) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // 40 << 20 is 41,943,040 bytes. ftruncate sizes the file without writing its data.
    const bool sized = fd >= 0 && ::ftruncate(fd, 40 << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) return "the host file system's file cannot be made";
    if (RunProgram({"mkfs.ext4", "-q", "-F", file.string()}) != 0) return "mkfs.ext4 failed";
    if (cv::LoopDevice::Attach(file, false, &loop_)) return "no loop device";
    std::filesystem::create_directory(mountFolder);
    if (::mount(loop_.Path().c_str(), mountFolder.c_str(), "ext4", 0, nullptr) != 0) return "mount failed";
    folder_ = mountFolder;
    return {};
}

bool HostFileSystem::Freeze() {
    frozen_ = RunProgram({"fsfreeze", "-f", folder_.string()}) == 0;
    return frozen_;
}

bool HostFileSystem::Thaw() {
    // When unfreezing fails, frozen_ stays true so a later Thaw retries. A file system that was
    // never frozen counts as thawed.
    if (frozen_ && RunProgram({"fsfreeze", "-u", folder_.string()}) != 0) return false;
    frozen_ = false;
    return true;
}

// Thaws first so that writes hanging on the frozen file system are released. MNT_DETACH then
// detaches the mount even while it is still busy.
HostFileSystem::~HostFileSystem() {
    Thaw();
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace cv::system_test
