#include "cvguard/disk/disk_info.h"

#include <new>

#include "cvguard/disk/idle_thread.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"

DiskInfo::DiskInfo() = default;

DiskInfo::~DiskInfo() { Close(); }

void DiskInfo::Close() {
    // Its step finished and counted, the background encryption ends before
    // the file and the contexts it works with go.
    if (idle) idle->Stop();
    closed = true;
    // What went through the cache (writes the disk could not take directly,
    // the blocks a sparse image gained) is on the disk once it is closed.
    if ((file.access() & cv::files::kWrite) != 0) {
        // The record of what the file held goes last, after the data it names.
        if (const auto record = watch.RecordBeforeSync(true); record && file.FlushData() == cv::win32::kSuccess) {
            watch.RecordAfterSync(file.fd(), *record);
        }
        if (file.Flush() != cv::win32::kSuccess) CVGUARD_LOG("FlushFileBuffers failed\n");
    }
    file.Close();
    ciphers.Destroy();
    diskMutex.reset();
}

uint64_t DiskTable::AddDiskInfo(std::shared_ptr<DiskInfo> disk) {
    std::lock_guard held(lock_);
    try {
        disks_.emplace(counter_ + 1, std::move(disk));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return ++counter_;
}

std::shared_ptr<DiskInfo> DiskTable::FindDiskInfo(uint64_t handle) {
    std::lock_guard held(lock_);
    const auto found = disks_.find(handle);
    return found == disks_.end() ? nullptr : found->second;
}

std::shared_ptr<DiskInfo> DiskTable::RemoveDiskInfo(uint64_t handle) {
    std::lock_guard held(lock_);
    const auto found = disks_.find(handle);
    if (found == disks_.end()) return nullptr;
    std::shared_ptr<DiskInfo> disk = std::move(found->second);
    disks_.erase(found);
    return disk;
}

void DiskTable::Clear() {
    std::lock_guard held(lock_);
    disks_.clear();
}
