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

// CVMOUNTMGR_FORMAT_RESULT outcomes.
inline constexpr uint32_t kFormatOutcomeFormatted = 0;
inline constexpr uint32_t kFormatOutcomeToolMissing = 1;
inline constexpr uint32_t kFormatOutcomeToolFailed = 2;
inline constexpr uint32_t kFormatOutcomeNotMounted = 3;

#pragma pack(push, 1)

struct CVMOUNTMGR_FORMAT_VOLUME {
    uint32_t Size;              // sizeof(CVMOUNTMGR_FORMAT_VOLUME)
    char16_t Root[4];           // the drive: letter and colon ("K:"), terminated
    char16_t FileSystem[16];    // "FAT", "FAT32" or "NTFS" (any case), terminated
    char16_t Label[33];         // at most 32 characters, terminated; empty: none
    uint32_t Quick;             // 0 or 1
    uint32_t ClusterSize;       // bytes; 0: the tool's choice
};

struct CVMOUNTMGR_FORMAT_RESULT {
    uint32_t Outcome;       // kFormatOutcome...
    int32_t ToolStatus;     // the tool's exit status; -1 when it did not run or was killed
    uint32_t OutputLength;  // bytes of the tool's output (UTF-8 text) that follow the record
};

#pragma pack(pop)

static_assert(sizeof(CVMOUNTMGR_FORMAT_VOLUME) == 118);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, FileSystem) == 12);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, Label) == 44);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, Quick) == 110);
static_assert(offsetof(CVMOUNTMGR_FORMAT_VOLUME, ClusterSize) == 114);
static_assert(sizeof(CVMOUNTMGR_FORMAT_RESULT) == 12);

}  // namespace cvdrv
