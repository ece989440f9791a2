/*
 * Implements the partition lock over the mount manager device. Lock opens a handle, sends a
 * LOCK_PARTITION record naming the device, and keeps the handle; Unlock sends UNLOCK_PARTITION
 * with the caller's remount choice on that same handle and closes it. lastError_ holds the outcome
 * of the last Lock or Unlock, which AccessDenied reads. mountCount_ from Lock decides whether
 * Unlock logs the volume as mounted nowhere.
 */
#include "client/partition/mount_manager_volume_lock.h"

#include <vector>

#include "client/partition/partition_names.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

constexpr const char* kMountManager = "\\\\.\\MountPointManager";

}  // namespace

std::vector<uint8_t> PartitionLockRecord(const std::filesystem::path& device, bool remount) {
    std::vector<uint8_t> record(sizeof(cvdrv::CVMOUNTMGR_PARTITION), 0);
    std::u16string name;
    if (!Utf8ToUtf16(device.string(), name) ||
        !PutFieldText(record.data(), {offsetof(cvdrv::CVMOUNTMGR_PARTITION, Device), cvdrv::kMountPointCharacters},
                      name)) {
        return {};
    }
    // The record states its own size in its Size field.
    PutFieldValue<uint32_t>(record.data(), offsetof(cvdrv::CVMOUNTMGR_PARTITION, Size),
                            sizeof(cvdrv::CVMOUNTMGR_PARTITION));
    PutFieldValue<uint32_t>(record.data(), offsetof(cvdrv::CVMOUNTMGR_PARTITION, Remount), remount ? 1 : 0);
    return record;
}

MountManagerVolumeLock::MountManagerVolumeLock(std::filesystem::path device, std::string volumeName)
    : device_(std::move(device)), volumeName_(std::move(volumeName)) {}

MountManagerVolumeLock::~MountManagerVolumeLock() = default;

bool MountManagerVolumeLock::Lock() {
    // Lock always sends remount off; only Unlock's record carries the caller's choice.
    const std::vector<uint8_t> record = PartitionLockRecord(device_, false);
    // A device name that does not convert or fit gives invalid parameter before any handle is
    // opened.
    if (record.empty()) {
        lastError_ = win32::kInvalidParameter;
        return false;
    }
    handle_ = devio::DeviceHandle::Open(kMountManager);
    if (!handle_) {
        lastError_ = GetLastError();
        return false;
    }
    cvdrv::CVMOUNTMGR_PARTITION_LOCK result{};
    uint32_t returned = 0;
    if (!handle_->DeviceIoControl(cvdrv::IOCTL_CVMOUNTMGR_LOCK_PARTITION, record.data(),
                                  static_cast<uint32_t>(record.size()), &result, sizeof result, &returned)) {
        lastError_ = GetLastError();
        // A failed lock drops the handle, so a later Unlock does nothing.
        handle_.reset();
        CV_LOG(ProgramLogger(), "Partition <%s> not locked: error %u\n", device_.string().c_str(), lastError_);
        return false;
    }
    lastError_ = win32::kSuccess;
    // The count is trusted only from a full reply; a short one counts as no mounts, which makes a
    // later remounting Unlock log the volume as mounted nowhere.
    mountCount_ = returned == sizeof result ? result.MountCount : 0;
    CV_LOG(ProgramLogger(), "Partition <%s> locked: %u mounts offline\n", device_.string().c_str(), mountCount_);
    return true;
}

bool MountManagerVolumeLock::AccessDenied() const { return lastError_ == win32::kAccessDenied; }

void MountManagerVolumeLock::Unlock(bool remount) {
    // Never locked, failed, or already unlocked: nothing is sent and lastError_ keeps its value.
    if (!handle_) return;
    const std::vector<uint8_t> record = PartitionLockRecord(device_, remount);
    uint32_t returned = 0;
    lastError_ = handle_->DeviceIoControl(cvdrv::IOCTL_CVMOUNTMGR_UNLOCK_PARTITION, record.data(),
                                          static_cast<uint32_t>(record.size()), nullptr, 0, &returned)
                     ? win32::kSuccess
                     : GetLastError();
    CV_LOG(ProgramLogger(), "Partition <%s> unlocked, remount%c: error %u\n", device_.string().c_str(),
           remount ? '+' : '-', lastError_);
    // The handle is closed even when the unlock request failed.
    handle_.reset();
    // Nothing was mounted to come back: no letter is taken for the partition.
    if (remount && lastError_ == win32::kSuccess && mountCount_ == 0 && !volumeName_.empty()) {
        LogMountedNowhere(volumeName_);
    }
}

}  // namespace cv::volume
