// The driver host's presence and its mount map.
#include "cvsetup/driver_state.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/unique_fd.h"
#include "platform/devio/device_handle.h"
#include "platform/devio/wire_protocol.h"

namespace cv::setup {

// The host counts as running when something accepts a connection on its socket; a path too long
// for sun_path, terminator included, is answered as not running rather than truncated.
bool DriverHostRuns() {
    const std::string path = devio::wire::HostSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

MountedDisks ReadMountedDisks() {
    if (!DriverHostRuns()) return MountedDisks::kNone;
    const std::unique_ptr<devio::DeviceHandle> driver = devio::DeviceHandle::Open("\\\\.\\cvdrv");
    // A failed open is checked again: if the socket still answers, the map is unknown; if the host
    // went away meanwhile, nothing is mounted.
    if (!driver) return DriverHostRuns() ? MountedDisks::kUnknown : MountedDisks::kNone;
    uint64_t map = 0;
    uint32_t bytes = 0;
    // A failed call or a reply shorter than the map gives kUnknown, never kNone.
    if (!driver->DeviceIoControl(cvdrv::IOCTL_DISK_GET_MOUNT_MAP, nullptr, 0, &map, sizeof map, &bytes) ||
        bytes != sizeof map) {
        return MountedDisks::kUnknown;
    }
    return map != 0 ? MountedDisks::kSome : MountedDisks::kNone;
}

}  // namespace cv::setup
