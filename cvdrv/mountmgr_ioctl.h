#pragma once
// The requests of our own that the driver host's mount manager takes from
// user mode on "\\.\MountPointManager", and their records: packed,
// little-endian, sizes fixed. Every request is METHOD_BUFFERED with any
// access, its record's first field the record's size.
#include <cstddef>
#include <cstdint>

#include "platform/kernel/control_code.h"

namespace cvdrv {

// The mount manager's device type ('m'); our functions start at 0x800.
inline constexpr uint32_t kMountManagerDeviceType = 0x6D;

constexpr uint32_t MountManagerRequestCode(uint32_t function) {
    return cv::kernel::ControlCode(kMountManagerDeviceType, 0x800 + function, cv::kernel::kMethodBuffered,
                                   cv::kernel::kFileAnyAccess);
}

// Formats the file system of one of the driver's disks: CVMOUNTMGR_FORMAT_VOLUME
// in, CVMOUNTMGR_FORMAT_RESULT (and the tool's output) out.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_FORMAT_VOLUME = MountManagerRequestCode(0);
static_assert(IOCTL_CVMOUNTMGR_FORMAT_VOLUME == 0x006D2000);

// The volume mounted at a mount point: CVMOUNTMGR_MOUNT_POINT in,
// CVMOUNTMGR_VOLUME_NAME out ("\\?\Volume{GUID}\").
inline constexpr uint32_t IOCTL_CVMOUNTMGR_GET_VOLUME_NAME = MountManagerRequestCode(1);
// Mounts a volume's file system on an empty folder: CVMOUNTMGR_SET_MOUNT_POINT in.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_SET_MOUNT_POINT = MountManagerRequestCode(2);
// Removes a drive-letter or folder mount point: CVMOUNTMGR_MOUNT_POINT in.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_DELETE_MOUNT_POINT = MountManagerRequestCode(3);
// The file system and label of the volume at a mount point:
// CVMOUNTMGR_MOUNT_POINT in, CVMOUNTMGR_VOLUME_INFO out.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_QUERY_VOLUME = MountManagerRequestCode(4);
// Locks an NTFS volume for the handle (its file system unmounted without
// force) and reads its cluster bitmap: CVMOUNTMGR_MOUNT_POINT in,
// CVMOUNTMGR_VOLUME_LOCK out. The lock ends with an unlock, the volume's
// dismount, or the handle's close.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_LOCK_VOLUME = MountManagerRequestCode(5);
// A part of the bitmap read at the lock: CVMOUNTMGR_BITMAP_REQUEST in,
// CVMOUNTMGR_VOLUME_BITMAP and the bitmap's bytes out.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_GET_VOLUME_BITMAP = MountManagerRequestCode(6);
// Ends the handle's lock: the file system is mounted again. CVMOUNTMGR_MOUNT_POINT in.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_UNLOCK_VOLUME = MountManagerRequestCode(7);
// Formats the file system of one of the driver's disks named by any of its
// mount points (a letter or a folder): CVMOUNTMGR_FORMAT_MOUNT_POINT in,
// CVMOUNTMGR_FORMAT_RESULT (and the tool's output) out.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_FORMAT_MOUNT_POINT = MountManagerRequestCode(8);
// Takes a partition's file systems offline for the handle, before its
// sectors are rewritten in place: CVMOUNTMGR_PARTITION in (Remount 0),
// CVMOUNTMGR_PARTITION_LOCK out. Every mount of the block device is
// unmounted without force and recorded with its folder and options; one in
// use fails the request (STATUS_DEVICE_BUSY) and leaves every mount in place.
// The device is opened with the requester's ids: only a user who may open it
// for writing (and root) may lock it. A closed handle mounts nothing again.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_LOCK_PARTITION = MountManagerRequestCode(9);
// Ends the handle's lock of the partition: CVMOUNTMGR_PARTITION in. With
// Remount 1 the recorded mounts are made again (the partition holds its
// plain file system once more); with 0 the partition stays mounted nowhere.
inline constexpr uint32_t IOCTL_CVMOUNTMGR_UNLOCK_PARTITION = MountManagerRequestCode(10);
static_assert(IOCTL_CVMOUNTMGR_GET_VOLUME_NAME == 0x006D2004);
static_assert(IOCTL_CVMOUNTMGR_LOCK_PARTITION == 0x006D2024);
static_assert(IOCTL_CVMOUNTMGR_UNLOCK_PARTITION == 0x006D2028);
static_assert(IOCTL_CVMOUNTMGR_UNLOCK_VOLUME == 0x006D201C);

// Characters of a mount point (with its terminator) and of a volume name
// "\\?\Volume{GUID}\" (49, with its terminator).
inline constexpr uint32_t kMountPointCharacters = 2048;
inline constexpr uint32_t kVolumeNameCharacters = 50;

// CVMOUNTMGR_FORMAT_RESULT outcomes.
inline constexpr uint32_t kFormatOutcomeFormatted = 0;
inline constexpr uint32_t kFormatOutcomeToolMissing = 1;
inline constexpr uint32_t kFormatOutcomeToolFailed = 2;
inline constexpr uint32_t kFormatOutcomeNotMounted = 3;

#pragma pack(push, 1)

struct CVMOUNTMGR_FORMAT_VOLUME {
    uint32_t Size;            // sizeof(CVMOUNTMGR_FORMAT_VOLUME)
    char16_t Root[4];         // the drive: letter and colon ("K:"), terminated
    char16_t FileSystem[16];  // "FAT", "FAT32", "NTFS" or "EXT4" (any case), terminated
    char16_t Label[33];       // at most 32 characters, terminated; empty: none
    uint32_t Quick;           // 0 or 1
    uint32_t ClusterSize;     // bytes; 0: the tool's choice
};

struct CVMOUNTMGR_FORMAT_MOUNT_POINT {
    uint32_t Size;                               // sizeof(CVMOUNTMGR_FORMAT_MOUNT_POINT)
    char16_t MountPoint[kMountPointCharacters];  // as in CVMOUNTMGR_MOUNT_POINT, terminated
    char16_t FileSystem[16];                     // as in CVMOUNTMGR_FORMAT_VOLUME
    char16_t Label[33];
    uint32_t Quick;
    uint32_t ClusterSize;
};

struct CVMOUNTMGR_FORMAT_RESULT {
    uint32_t Outcome;       // kFormatOutcome...
    int32_t ToolStatus;     // the tool's exit status; -1 when it did not run or was killed
    uint32_t OutputLength;  // bytes of the tool's output (UTF-8 text) that follow the record
};

// A mount point: a drive letter ("K:", "K:\\" or "K:/") or a folder's absolute
// path (a trailing "/" is dropped).
struct CVMOUNTMGR_MOUNT_POINT {
    uint32_t Size;                               // sizeof(CVMOUNTMGR_MOUNT_POINT)
    char16_t MountPoint[kMountPointCharacters];  // terminated
};

struct CVMOUNTMGR_VOLUME_NAME {
    uint32_t Size;                               // sizeof(CVMOUNTMGR_VOLUME_NAME)
    char16_t VolumeName[kVolumeNameCharacters];  // "\\?\Volume{GUID}\", terminated
};

struct CVMOUNTMGR_SET_MOUNT_POINT {
    uint32_t Size;                               // sizeof(CVMOUNTMGR_SET_MOUNT_POINT)
    char16_t MountPoint[kMountPointCharacters];  // a folder's absolute path, terminated
    char16_t VolumeName[kVolumeNameCharacters];  // a volume name in any of its forms, terminated
};

struct CVMOUNTMGR_VOLUME_INFO {
    uint32_t Size;            // sizeof(CVMOUNTMGR_VOLUME_INFO)
    char16_t FileSystem[16];  // "NTFS", "FAT", "FAT32", "exFAT" or the kernel's name; empty: none
    char16_t Label[33];       // at most 32 characters; empty: none
    uint32_t ReadOnly;        // 0 or 1
};

struct CVMOUNTMGR_VOLUME_LOCK {
    uint32_t Size;          // sizeof(CVMOUNTMGR_VOLUME_LOCK)
    uint32_t ClusterSize;   // bytes
    uint64_t ClusterCount;  // clusters of the volume
};

struct CVMOUNTMGR_BITMAP_REQUEST {
    uint32_t Size;                               // sizeof(CVMOUNTMGR_BITMAP_REQUEST)
    char16_t MountPoint[kMountPointCharacters];  // terminated
    uint64_t StartingCluster;
};

// Followed by the bitmap's bytes from StartingCluster on (bit n of byte n / 8:
// cluster StartingCluster + n in use), as many as the output holds: the
// request answers STATUS_BUFFER_OVERFLOW when more remain.
struct CVMOUNTMGR_VOLUME_BITMAP {
    uint64_t StartingCluster;  // the one asked for, rounded down to a multiple of 8
    uint64_t ClusterCount;     // clusters from StartingCluster to the volume's end
};

// A partition named by its block device.
struct CVMOUNTMGR_PARTITION {
    uint32_t Size;                           // sizeof(CVMOUNTMGR_PARTITION)
    uint32_t Remount;                        // unlock: 1 mount its file systems again; lock: 0
    char16_t Device[kMountPointCharacters];  // the block device's absolute path ("/dev/sdb1"), terminated
};

struct CVMOUNTMGR_PARTITION_LOCK {
    uint32_t Size;        // sizeof(CVMOUNTMGR_PARTITION_LOCK)
    uint32_t MountCount;  // mounts taken offline; 0: the partition was mounted nowhere
};

#pragma pack(pop)

static_assert(sizeof(CVMOUNTMGR_FORMAT_VOLUME) == 118);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, FileSystem) == 12);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, Label) == 44);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, Quick) == 110);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, ClusterSize) == 114);
static_assert(sizeof(CVMOUNTMGR_FORMAT_MOUNT_POINT) == 4206);
static_assert(offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, FileSystem) == 4100);
static_assert(offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, Label) == 4132);
static_assert(offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, Quick) == 4198);
static_assert(offsetof(CVMOUNTMGR_FORMAT_MOUNT_POINT, ClusterSize) == 4202);
static_assert(sizeof(CVMOUNTMGR_FORMAT_RESULT) == 12);

static_assert(sizeof(CVMOUNTMGR_MOUNT_POINT) == 4100);
static_assert(sizeof(CVMOUNTMGR_VOLUME_NAME) == 104);
static_assert(sizeof(CVMOUNTMGR_SET_MOUNT_POINT) == 4200);
static_assert(offsetof(CVMOUNTMGR_SET_MOUNT_POINT, VolumeName) == 4100);
static_assert(sizeof(CVMOUNTMGR_VOLUME_INFO) == 106);
static_assert(offsetof(CVMOUNTMGR_VOLUME_INFO, Label) == 36);
static_assert(offsetof(CVMOUNTMGR_VOLUME_INFO, ReadOnly) == 102);
static_assert(sizeof(CVMOUNTMGR_VOLUME_LOCK) == 16);
static_assert(sizeof(CVMOUNTMGR_BITMAP_REQUEST) == 4108);
static_assert(offsetof(CVMOUNTMGR_BITMAP_REQUEST, StartingCluster) == 4100);
static_assert(sizeof(CVMOUNTMGR_VOLUME_BITMAP) == 16);
static_assert(sizeof(CVMOUNTMGR_PARTITION) == 4104);
static_assert(offsetof(CVMOUNTMGR_PARTITION, Device) == 8);
static_assert(sizeof(CVMOUNTMGR_PARTITION_LOCK) == 8);

}  // namespace cvdrv
