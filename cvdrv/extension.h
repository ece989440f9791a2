#pragma once
// The device extension of every device of the driver: the control device
// ('Ctrl') and each disk device ('Disk'). It lives only in the driver host's
// memory, so its members are ordinary C++ objects.
#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "platform/kernel/cancel_safe_queue.h"
#include "platform/kernel/device.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"

namespace cvdrv {

inline constexpr uint32_t kControlDeviceTag = 0x4374726C;  // 'Ctrl'
inline constexpr uint32_t kDiskDeviceTag = 0x4469736B;     // 'Disk'

// mountFolderStatus values.
inline constexpr uint32_t kFolderNotMounted = 0;
inline constexpr uint32_t kFolderMountedToLetter = 1;
inline constexpr uint32_t kFolderMountedToFolder = 2;
inline constexpr uint32_t kFolderControlDevice = 3;
inline constexpr uint32_t kFolderSlotQuery = 16;

class DiskLinkListener;  // the mount manager's link notifications for one disk

// The control worker's queue: one semaphore release per queued request. A
// queued request whose caller goes away leaves the queue (cancel-safe). A
// user other than root has at most kControlRequestsPerUser requests queued or
// running at once, so nobody's mounts and dismounts wait long behind theirs.
// Dismounts (and the release of a gone service's disks, and the shutdown
// sweep) are handed on to a dismount worker of their own, one at a time: a
// dismount may wait seconds on a disk that does not answer, and other users'
// mounts do not wait for that.
struct CvdrvControlQueue {
    static constexpr uint32_t kControlRequestsPerUser = 4;

    CvdrvControlQueue();

    cv::kernel::Semaphore semaphore{0, 0x7FFFFFFF};
    cv::kernel::SpinLock lock;
    std::list<cv::kernel::Request*> requests;
    std::map<uint32_t, uint32_t> perUser;  // uid -> requests queued or running; under lock
    std::unique_ptr<cv::kernel::CancelSafeQueue> cancelSafe;
    // Disks whose service's connection closed, to be released; under lock.
    struct Orphan {
        cv::kernel::Device* disk;
        const void* service;
    };
    std::vector<Orphan> orphans;
    uint32_t stop = 0;
    std::unique_ptr<cv::kernel::SystemThread> thread;
    // The dismount worker's requests, taken off the queue above; under lock.
    std::list<cv::kernel::Request*> dismounts;
    cv::kernel::Semaphore dismountSemaphore{0, 0x7FFFFFFF};
    std::unique_ptr<cv::kernel::SystemThread> dismountThread;
};

// What one user other than root may take of the slots (see disk_shares.h):
// machine settings, read when the control device is made.
struct CvdrvDiskShares {
    static constexpr uint32_t kDefaultDisksPerUser = 8;
    static constexpr uint32_t kDefaultLettersKeptForRoot = 2;

    uint32_t disksPerUser = kDefaultDisksPerUser;              // on letters and folder slots together
    uint32_t lettersKeptForRoot = kDefaultLettersKeptForRoot;  // no user's mount takes the last of them
};

// The 64 slots, index = letter code - 67; null = free. Only under the control mutex.
struct CvdrvSlotTable {
    std::array<cv::kernel::Device*, 64> slots{};
    CvdrvDiskShares shares;
};

// A disk's state: its name, geometry and the service's handle of it.
struct CVDRV_DISK_CONTEXT {
    std::u16string FileName;  // image file name or volume name, as the request gave it
    uint8_t MediaRemoval = 0;
    cv::kernel::Device** SlotEntry = nullptr;
    uint32_t Cylinders = 0;
    uint32_t TracksPerCylinder = 2;
    uint32_t SectorsPerTrack = 32;
    uint32_t BytesPerSector = 512;
    uint8_t PartitionType = 0;
    uint64_t ServiceHandle = 0;
    // The connection of the service that holds the disk: when it closes, the
    // disk's key and image are gone with it, and the disk is released.
    const void* ServiceConnection = nullptr;
    // Its road stood still or its service is gone: let go without waiting.
    bool FoundDead = false;
    // The connection of its service closed: the service that knew its handle
    // is gone, so nothing is flushed to it nor sent to any service for it
    // (another service may give that handle to a disk of its own). Set on the
    // dismount worker, which alone reads it.
    bool ServiceGone = false;
    // The user who mounted the disk: with root, the only one who may dismount
    // it, move it, flush it or read its header and image name.
    uint32_t OwnerUid = 0;
    // Their primary group: file systems without Unix owners are mounted as
    // this user's and group's alone.
    uint32_t OwnerGid = 0;
    // Kept beside the geometry: the size of the disk's exported file.
    uint64_t VolumeSize = 0;
    std::shared_ptr<DiskLinkListener> LinkListener;
};

struct CVDRV_EXTENSION {
    cv::kernel::Device* DeviceObject = nullptr;
    uint32_t Tag = 0;
    std::u16string RegistryPath;
    std::unique_ptr<CvdrvControlQueue> ControlQueue;
    // "table or context": the control device's slot table or a disk's context.
    std::unique_ptr<CvdrvSlotTable> SlotTable;
    std::unique_ptr<CVDRV_DISK_CONTEXT> CryptContext;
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
