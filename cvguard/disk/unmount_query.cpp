// Unmount, disk query and flush: the handlers that take a disk handle.
#include <cstring>

#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"

uint32_t UnmountFunc(DiskContext& service, uint64_t handle) {
    CVGUARD_LOG("[0x%llX] Unmount request\n", static_cast<unsigned long long>(handle));
    std::shared_ptr<DiskInfo> disk = service.disks().RemoveDiskInfo(handle);
    if (!disk) {
        CVGUARD_LOG("FindDiskInfo failed\n");
        return kUnknownDisk;
    }
    // Transfers still running finish first; later ones find
    // the disk closed.
    std::unique_lock inUse(disk->inUse);
    if (disk->diskMutex && disk->diskMutex->Wait(cv::sync::kInfinite) != cv::sync::kWaitFailed) {
        disk->diskMutex->Release();
    }
    disk->Close();
    CVGUARD_LOG("Disk has been successfully unmounted\n");
    return 0;
}

uint32_t QueryInfoFunc(DiskContext& service, uint64_t handle, cvdrv::KDISK_DISK_INFO& info) {
    CVGUARD_LOG("[0x%llX] Query disk info request\n", static_cast<unsigned long long>(handle));
    std::shared_ptr<DiskInfo> disk = service.disks().FindDiskInfo(handle);
    if (!disk) {
        CVGUARD_LOG("FindDiskInfo failed\n");
        return kUnknownDisk;
    }
    if (disk->headerLength > kMaxHeaderBlock) {
        CVGUARD_LOG("Internal error\n");
        return kUnknownDisk;
    }
    info.VolumeSize = disk->volumeSize;
    std::memcpy(info.KeyAlgorithm, &disk->keyAlgo, 16);
    std::memcpy(info.HashAlgorithm, &disk->hashAlgo, 16);
    std::memcpy(info.DataAlgorithm, &disk->dataAlgo, 16);
    info.HeaderLength = disk->headerLength;
    std::memcpy(info.Header, disk->header, disk->headerLength);
    return 0;
}

uint32_t FlushDiskFunc(DiskContext& service, uint64_t handle) {
    std::shared_ptr<DiskInfo> disk = service.disks().FindDiskInfo(handle);
    if (!disk) {
        CVGUARD_LOG("FindDiskInfo failed\n");
        return cvdrv::KDISK_REPLY_INVALID_PARAMETER;
    }
    std::shared_lock inUse(disk->inUse);
    if (disk->closed) return kTransferFailed;
    if ((disk->file.access() & cv::files::kWrite) == 0) return 0;  // nothing was written
    // What the record of the file says is taken before the sync: it names
    // no data the sync did not cover, and is written once that is durable.
    const auto record = disk->watch.RecordBeforeSync();
    if (const uint32_t error = disk->file.FlushData(); error != cv::win32::kSuccess) {
        CVGUARD_LOG("FlushFileBuffers failed, %u\n", error);
        return error == cv::win32::kDiskFull ? cvdrv::KDISK_REPLY_DISK_FULL : kTransferFailed;
    }
    if (record) disk->watch.RecordAfterSync(disk->file.fd(), *record);
    return 0;
}
