/*
 * Binds an image file to a free loop device and owns the binding as a LoopDevice, which clears it
 * on destruction or move-assignment. Attach opens loop-control and the file, asks for a free
 * number, and opens that device's node, making the node if it is missing. It then binds with
 * LOOP_CONFIGURE or the two-call fallback, retrying when another process wins the number. The free
 * functions list the loop devices whose backing file lies within a folder and detach one by path.
 */
#include "platform/mountmgr/loop_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/mountmgr/mount_table.h"

namespace cv {
namespace {

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

// Closes on every early return from Attach; release() hands the descriptor over to a LoopDevice.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Gives "" when the file cannot be opened; the line comes back without its newline.
std::string ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Containers often have a static /dev without nodes for new loop devices.
int OpenLoopNode(int number, int flags) {
    const std::string path = "/dev/loop" + std::to_string(number);
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    // Only a missing node is repaired. The device number comes from sysfs, for example "7:3" gives
    // makedev(7, 3). A failed mknod is ignored, and the second open reports the error.
    if (fd < 0 && errno == ENOENT) {
        unsigned major = 0, minor = 0;
        const std::string dev = ReadLine("/sys/block/loop" + std::to_string(number) + "/dev");
        if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) == 2) {
            ::mknod(path.c_str(), S_IFBLK | 0660, makedev(major, minor));
        }
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    }
    return fd;
}

// Direct I/O lets the device pass several requests at once to the file, as
// they come, instead of one at a time through the page cache; the kernel
// drops the flag where the file cannot take it.
loop_info64 LoopInfo(const std::filesystem::path& file, bool read_only) {
    loop_info64 info{};
    // AUTOCLEAR lets the kernel unbind the device once its last user, such as a mount, lets go.
    info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_DIRECT_IO | (read_only ? LO_FLAGS_READ_ONLY : 0);
    // The copy stops one byte short, so a long path is cut but stays terminated by the zeroed
    // info.
    std::strncpy(reinterpret_cast<char*>(info.lo_file_name), file.c_str(), LO_NAME_SIZE - 1);
    return info;
}

// LOOP_CONFIGURE binds and configures at once; older kernels need two calls.
int Bind(int loop_fd, int file_fd, const std::filesystem::path& file, bool read_only) {
    loop_config config{};
    config.fd = static_cast<__u32>(file_fd);
    config.info = LoopInfo(file, read_only);
    if (::ioctl(loop_fd, LOOP_CONFIGURE, &config) == 0) {
        return 0;
    }
    // EINVAL or ENOTTY is taken as a kernel without LOOP_CONFIGURE. Any other error, EBUSY
    // included, goes straight back to Attach.
    if (errno != EINVAL && errno != ENOTTY) {
        return -1;
    }
    if (::ioctl(loop_fd, LOOP_SET_FD, file_fd) != 0) {
        return -1;
    }
    loop_info64 info = LoopInfo(file, read_only);
    if (::ioctl(loop_fd, LOOP_SET_STATUS64, &info) != 0) {
        // Saved because the clearing ioctl may overwrite errno, and Attach chooses whether to
        // retry from it.
        const int saved = errno;
        ::ioctl(loop_fd, LOOP_CLR_FD, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

}  // namespace

LoopDevice::LoopDevice(LoopDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LoopDevice& LoopDevice::operator=(LoopDevice&& other) noexcept {
    if (this != &other) {
        Detach();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

LoopDevice::~LoopDevice() { Detach(); }

std::error_code LoopDevice::Attach(const std::filesystem::path& file, bool read_only, LoopDevice* device) {
    const int mode = read_only ? O_RDONLY : O_RDWR;
    // After binding, the loop device keeps its own reference to the file, so closing backing on
    // return does no harm.
    ScopedFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    ScopedFd backing(::open(file.c_str(), mode | O_CLOEXEC));
    if (control.get() < 0 || backing.get() < 0) {
        return LastError();
    }
    // Another process may take the free device between asking and binding.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            return LastError();
        }
        ScopedFd loop(OpenLoopNode(number, mode));
        if (loop.get() < 0) {
            return LastError();
        }
        if (Bind(loop.get(), backing.get(), file, read_only) == 0) {
            *device = LoopDevice();
            device->fd_ = loop.release();
            device->path_ = "/dev/loop" + std::to_string(number);
            return {};
        }
        // EBUSY means another process bound this number first, so the loop asks for a new free
        // one.
        if (errno != EBUSY) {
            return LastError();
        }
    }
    return std::make_error_code(std::errc::device_or_resource_busy);
}

void LoopDevice::Detach() {
    if (fd_ < 0) {
        return;
    }
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

// BLKFLSBUF writes back and drops the device's cached buffers; its result is ignored.
void LoopDevice::DropCache() const { ::ioctl(fd_, BLKFLSBUF, 0); }

std::vector<std::filesystem::path> LoopDevicesBackedFrom(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> devices;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 is a prefix test: "loop3" passes and "sda" does not.
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        const std::string backing = ReadLine(entry.path() / "loop/backing_file");
        // Unbound devices give an empty or missing backing file and are skipped. Normalising makes
        // "/a/b/../c" compare as "/a/c".
        if (!backing.empty() && backing.front() == '/' &&
            IsWithin(std::filesystem::path(backing).lexically_normal(), folder)) {
            devices.push_back("/dev/" + name);
        }
    }
    return devices;
}

std::error_code DetachLoopDevice(const std::filesystem::path& device) {
    ScopedFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return LastError();
    }
    // ENXIO: it cleared itself meanwhile.
    if (::ioctl(fd.get(), LOOP_CLR_FD, 0) != 0 && errno != ENXIO) {
        return LastError();
    }
    return {};
}

}  // namespace cv
