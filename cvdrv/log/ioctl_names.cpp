/*
 * Turns a control code into readable text for log lines. Known codes are found by a linear search
 * of a fixed table. Any other code is spelled out with its hex value and the device type, access,
 * function and method fields taken from it.
 */
#include "cvdrv/log/ioctl_names.h"

#include <cstdio>
#include <utility>

#include "platform/kernel/control_code.h"

namespace cvdrv {
namespace {

// Searched front to back, so order does not matter; if a code appeared twice, its first entry
// would win.
constexpr std::pair<uint32_t, const char*> kNames[] = {
    {0x70000, "IOCTL_DISK_GET_DRIVE_GEOMETRY"},
    {0x70014, "IOCTL_DISK_VERIFY"},
    {0x70024, "IOCTL_DISK_IS_WRITABLE"},
    {0x74004, "IOCTL_DISK_GET_PARTITION_INFO"},
    {0x7400C, "IOCTL_DISK_GET_DRIVE_LAYOUT"},
    {0x7405C, "IOCTL_DISK_GET_LENGTH_INFO"},
    {0x74800, "IOCTL_DISK_CHECK_VERIFY"},
    {0x74804, "IOCTL_DISK_MEDIA_REMOVAL"},
    {0x7C008, "IOCTL_DISK_SET_PARTITION_INFO"},
    {0x7E000, "IOCTL_DISK_ZERO_RANGE"},
    {0x2D0800, "IOCTL_STORAGE_CHECK_VERIFY2"},
    {0x2D4800, "IOCTL_STORAGE_CHECK_VERIFY"},
    {0x4D0000, "IOCTL_MOUNTDEV_QUERY_UNIQUE_ID"},
    {0x4D0004, "IOCTL_MOUNTDEV_UNIQUE_ID_CHANGE_NOTIFY"},
    {0x4D0008, "IOCTL_MOUNTDEV_QUERY_DEVICE_NAME"},
    {0x4D000C, "IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME"},
    {0x4D0010, "IOCTL_MOUNTDEV_LINK_CREATED"},
    {0x4D0014, "IOCTL_MOUNTDEV_LINK_DELETED"},
    {0x80002A8C, "IOCTL_DISK_GET_MOUNT_INFO"},
};

}  // namespace

std::string IoctlCodeToName(uint32_t code) {
    for (const auto& [value, name] : kNames) {
        if (value == code) {
            return name;
        }
    }
    // With each field printed by %X at no more than eight hex digits, the text is at most 87
    // characters plus its terminator, so 96 bytes hold it.
    char text[96];
    std::snprintf(text, sizeof(text), "IOCTL_UNKNOWN 0x%08X (Dev=0x%X, ACC=%x, Func=%x, Method=%x)", code,
                  cv::kernel::ControlCodeDeviceType(code), cv::kernel::ControlCodeAccess(code),
                  cv::kernel::ControlCodeFunction(code), cv::kernel::ControlCodeMethod(code));
    return text;
}

}  // namespace cvdrv
