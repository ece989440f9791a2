#pragma once
// The standard disk, storage and mount-manager control codes a disk device
// answers, and the records of the mount manager's requests.
#include <cstdint>

namespace cvdrv {

inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr uint32_t IOCTL_DISK_VERIFY = 0x70014;
inline constexpr uint32_t IOCTL_DISK_IS_WRITABLE = 0x70024;
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x74004;
inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C;
inline constexpr uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x7405C;
inline constexpr uint32_t IOCTL_DISK_CHECK_VERIFY = 0x74800;
inline constexpr uint32_t IOCTL_DISK_MEDIA_REMOVAL = 0x74804;
inline constexpr uint32_t IOCTL_DISK_SET_PARTITION_INFO = 0x7C008;
inline constexpr uint32_t IOCTL_STORAGE_CHECK_VERIFY2 = 0x2D0800;
inline constexpr uint32_t IOCTL_STORAGE_CHECK_VERIFY = 0x2D4800;
inline constexpr uint32_t IOCTL_VOLSNAP_FLUSH_AND_HOLD_WRITES = 0x53C000;
inline constexpr uint32_t IOCTL_MOUNTDEV_QUERY_UNIQUE_ID = 0x4D0000;
inline constexpr uint32_t IOCTL_MOUNTDEV_UNIQUE_ID_CHANGE_NOTIFY = 0x4D0004;
inline constexpr uint32_t IOCTL_MOUNTDEV_QUERY_DEVICE_NAME = 0x4D0008;
inline constexpr uint32_t IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME = 0x4D000C;
inline constexpr uint32_t IOCTL_MOUNTDEV_LINK_CREATED = 0x4D0010;
inline constexpr uint32_t IOCTL_MOUNTDEV_LINK_DELETED = 0x4D0014;
// The driver host's own: its disk file asks the disk to read a range as zeros
// (a discard or a zeroing of the file). Input DISK_ZERO_RANGE; never from
// user mode.
inline constexpr uint32_t IOCTL_DISK_ZERO_RANGE = 0x7E000;

inline constexpr uint32_t kGeometryLength = 24;       // DISK_GEOMETRY
inline constexpr uint32_t kPartitionInfoLength = 32;  // PARTITION_INFORMATION
inline constexpr uint32_t kDriveLayoutLength = 40;    // DRIVE_LAYOUT_INFORMATION with one entry
inline constexpr uint32_t kFixedMedia = 12;

#pragma pack(push, 1)
struct DISK_ZERO_RANGE {
    uint64_t ByteOffset;
    uint64_t Length;
};
#pragma pack(pop)
static_assert(sizeof(DISK_ZERO_RANGE) == 16);

}  // namespace cvdrv
