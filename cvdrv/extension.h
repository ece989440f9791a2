#pragma once
// The device extension of every device of the driver: the control device
// ('Ctrl') and each disk device ('Disk'). It lives only in the driver host's
// memory, so its members are ordinary C++ objects.
#include <cstdint>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/sync.h"

namespace cvdrv {

inline constexpr uint32_t kControlDeviceTag = 0x4374726C;  // 'Ctrl'
inline constexpr uint32_t kDiskDeviceTag = 0x4469736B;     // 'Disk'

// mountFolderStatus values.
inline constexpr uint32_t kFolderNotMounted = 0;
inline constexpr uint32_t kFolderMountedToLetter = 1;
inline constexpr uint32_t kFolderMountedToFolder = 2;
inline constexpr uint32_t kFolderControlDevice = 3;
inline constexpr uint32_t kFolderSlotQuery = 16;

struct CvdrvControlQueue;   // the control worker's queue block
struct CvdrvSlotTable;      // the 64 slots of the control device
struct CVDRV_DISK_CONTEXT;  // a disk's state

struct CVDRV_EXTENSION {
    cv::kernel::Device* DeviceObject = nullptr;
    uint32_t Tag = 0;
    std::u16string RegistryPath;
    CvdrvControlQueue* ControlQueue = nullptr;
    // "table or context": the control device's slot table or a disk's context.
    CvdrvSlotTable* SlotTable = nullptr;
    CVDRV_DISK_CONTEXT* CryptContext = nullptr;
    cv::kernel::KernelMutex Mutex;
    uint8_t Mounted = 0;
    uint8_t ReadOnly = 0;
    uint8_t IsWin32NameLinked = 0;
    std::u16string Win32NameString;
    std::u16string VolumeIdString;
    std::u16string ntDriverNameString;
    std::u16string mountFolderString;
    uint32_t mountFolderStatus = kFolderNotMounted;
    int32_t mountFolderSlotNumber = 0;
};

}  // namespace cvdrv
