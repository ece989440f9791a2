/*
 * Keeps one process-wide record of the host's disks behind a single mutex: the disk export folder,
 * the mount manager, each exported disk's road progress and a thread that trims the heap when the
 * disks go idle. HostVolumesStart cleans up stale mounts, starts the export folder, creates the
 * manager and then starts the idle thread, and HostVolumesStop takes them down in the reverse
 * order. ExportDiskFile pairs a device with a DiskFileBackend and records that backend's progress
 * by device name. The idle thread sums that progress to notice idleness, and RemoveDiskFile drops
 * the disk's volume, file and progress together. errno values are also mapped to NTSTATUS here for
 * the request handlers.
 */
#include "cvdrv/mountdev/host_volumes.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/disk_file_backend.h"
#include "cvdrv/mountdev/idle_trim.h"
#include "cvdrv/mountdev/volume_locks.h"
#include "platform/base/text.h"
#include "platform/diskexport/disk_export.h"
#include "platform/memory/steady_heap.h"
#include "platform/mountmgr/stale_cleanup.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Every field is read and changed only with `lock` held. Members are destroyed in reverse order,
// so idleTrim's destructor joins its thread while `progress`, which that thread reads, still
// exists.
struct HostVolumes {
    std::mutex lock;
    std::unique_ptr<cv::DiskExport> exported;
    std::unique_ptr<cv::MountManager> manager;
    // By device name (UTF-8), for each exported disk.
    std::map<std::string, std::shared_ptr<RoadProgress>> progress;
    // Last, so that it stops first: it reads the progress above.
    IdleTrim idleTrim;
};

// A function-local static, built on the first call and shared by every caller in the process.
HostVolumes& Volumes() {
    static HostVolumes volumes;
    return volumes;
}

// Every road's answers so far (a disk that goes changes the sum too).
uint64_t AllAnswers() {
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    // Starting from the number of disks makes the sum move when a disk comes or goes even if no
    // answer did. For example, disks with 5 and 7 answers sum to 14, and after the first is
    // removed the sum is 8.
    uint64_t answers = volumes.progress.size();
    for (const auto& [name, progress] : volumes.progress) answers += progress->answers.load(std::memory_order_relaxed);
    return answers;
}

void TrimIdleHeap() {
    cv::mem::ReturnFreeHeapMemory();
    CVDRV_LOG("The disk roads went idle: free heap memory was returned to the system\n");
}

// A disk nobody read for a period holds no cells read ahead (a mount's
// probes leave some, as does a program that stopped reading); their memory
// goes back to the system at once, whatever the other disks do.
void DropUnreadCells() {
    // The heap memory is returned after the lock is released, so other callers do not wait on it.
    bool dropped = false;
    {
        HostVolumes& volumes = Volumes();
        std::lock_guard held(volumes.lock);
        dropped = volumes.exported && volumes.exported->DropUnreadReadAhead();
    }
    if (dropped) cv::mem::ReturnFreeHeapMemory();
}

}  // namespace

// Only the error's value is looked at, not its category. An empty error is success, and any value
// not listed becomes STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromError(std::error_code error) {
    if (!error) return STATUS_SUCCESS;
    switch (error.value()) {
        case EBUSY: return STATUS_DEVICE_BUSY;
        case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
        case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
        case EINVAL: return STATUS_INVALID_PARAMETER;
        case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
        case EACCES:
        case EPERM: return STATUS_ACCESS_DENIED;
        // A file system that will not mount on the disk.
        case EMEDIUMTYPE:
        case ENODEV: return STATUS_UNRECOGNIZED_VOLUME;
        case EUCLEAN: return STATUS_FILE_CORRUPT_ERROR;
        case EIO: return STATUS_IO_DEVICE_ERROR;
        case ENOSPC:
        case EDQUOT: return STATUS_DISK_FULL;
        case EROFS: return STATUS_MEDIA_WRITE_PROTECTED;
        case ENOTEMPTY: return STATUS_DIRECTORY_NOT_EMPTY;
        case ENOTDIR: return STATUS_NOT_A_DIRECTORY;
        default: return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS HostVolumesStart() {
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    // Stale mounts and loop devices are cleaned up before the new export folder starts, with the
    // lock held.
    const cv::StaleCleanupResult stale =
        cv::CleanupStaleMounts(cv::MountManager::DefaultDrivesFolder(), cv::DiskExport::DefaultFolder());
    if (stale.unmounted != 0 || stale.detached != 0) {
        CVDRV_LOG("Stale disks cleaned up: %u mounts, %u loop devices\n", stale.unmounted, stale.detached);
    }
    auto exported = std::make_unique<cv::DiskExport>();
    // On failure `exported` and `manager` stay null and the idle thread is not started.
    // vddGetMountManager then returns null and ExportDiskFile returns
    // STATUS_INSUFFICIENT_RESOURCES.
    if (const std::error_code error = exported->Start()) {
        CVDRV_LOG("Disk folder could not be started (%s): disks cannot be mounted\n", error.message());
        return STATUS_UNSUCCESSFUL;
    }
    volumes.exported = std::move(exported);
    volumes.manager = std::make_unique<cv::MountManager>();
    // Both callbacks take `lock` themselves and run on the idle thread, never on this one.
    volumes.idleTrim.Start(AllAnswers, TrimIdleHeap, IdleTrim::kPeriod, DropUnreadCells);
    return STATUS_SUCCESS;
}

void HostVolumesStop() {
    HostVolumes& volumes = Volumes();
    volumes.idleTrim.Stop();  // outside the lock: it takes it
    std::lock_guard held(volumes.lock);
    volumes.manager.reset();  // removes every volume first: nothing may hold a disk file
    if (volumes.exported) volumes.exported->Stop();
    volumes.exported.reset();
}

cv::MountManager* vddGetMountManager() { return Volumes().manager.get(); }

// "\Device\Disk1" gives "Disk1". A name without that prefix is kept whole.
std::string DiskFileName(std::u16string_view deviceName) {
    constexpr std::u16string_view prefix = u"\\Device\\";
    if (deviceName.starts_with(prefix)) deviceName.remove_prefix(prefix.size());
    return cv::Utf8Of(deviceName);
}

std::string DiskFilePath(std::u16string_view deviceName) {
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    // Returns an empty string while the export folder is not running.
    return volumes.exported ? volumes.exported->DiskPath(DiskFileName(deviceName)).string() : std::string();
}

NTSTATUS ExportDiskFile(Device& device, uint64_t size, bool readOnly) {
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    if (!volumes.exported) return STATUS_INSUFFICIENT_RESOURCES;
    auto progress = std::make_shared<RoadProgress>();
    // The backend gets the device through the driver's Reference call, and it shares `progress`
    // with the map entry made below.
    auto backend = std::make_shared<DiskFileBackend>(device.driver().Reference(&device), progress);
    const std::error_code error = volumes.exported->AddDisk(DiskFileName(device.name()), size, readOnly, backend);
    if (error) {
        CVDRV_LOG("AddDisk failed, %s\n", error.message());
    } else {
        // The map is keyed by the full device name in UTF-8, "\Device\" included, while the disk
        // file uses the short name. On failure no entry is made.
        volumes.progress[cv::Utf8Of(device.name())] = progress;
    }
    return StatusFromError(error);
}

void RemoveDiskFile(std::u16string_view deviceName) {
    // A lock of the volume keeps its device open: it ends with the volume.
    VolumeLocks::Instance().ReleaseDevice(cv::Utf8Of(deviceName));
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    // The mount manager removes the volume before the disk file is removed.
    if (volumes.manager) volumes.manager->VolumeRemoval(cv::Utf8Of(deviceName));
    if (volumes.exported) volumes.exported->RemoveDisk(DiskFileName(deviceName));
    volumes.progress.erase(cv::Utf8Of(deviceName));
}

void AbortDiskRequests(std::u16string_view deviceName) {
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    // A false return from RemoveDisk is only logged. Unlike RemoveDiskFile, the volume and the
    // progress entry stay.
    if (volumes.exported && !volumes.exported->RemoveDisk(DiskFileName(deviceName))) {
        CVDRV_LOG("Requests of '%S' aborted: its road does not answer\n", deviceName);
    }
}

std::shared_ptr<const RoadProgress> DiskRoadProgress(const std::string& deviceName) {
    HostVolumes& volumes = Volumes();
    std::lock_guard held(volumes.lock);
    const auto found = volumes.progress.find(deviceName);
    // The caller gets shared ownership, so the progress stays readable after the disk is removed.
    return found == volumes.progress.end() ? nullptr : found->second;
}

}  // namespace cvdrv
