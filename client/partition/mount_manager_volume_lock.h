#pragma once
// The lock a partition's in-place encryption takes, over the driver host's
// mount manager: Lock takes every file system on the partition offline for
// this object's handle (failing, with nothing changed, while one is in use);
// Unlock puts them back only when the partition is plain again; one that was
// mounted nowhere stays so, its saved letter logged. Dropping the object
// without Unlock leaves the partition mounted nowhere: a half-done partition
// is never mounted raw.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "volume/partition/partition_crypt.h"

namespace cv::devio {
class DeviceHandle;
}

namespace cv::volume {

// The CVMOUNTMGR_PARTITION record naming `device`; empty when the name does
// not fit.
std::vector<uint8_t> PartitionLockRecord(const std::filesystem::path& device, bool remount);

class MountManagerVolumeLock final : public PartitionVolumeLock {
public:
    // `device`: the partition's block device, an absolute path;
    // `volumeName`: its volume name, whose saved letter is logged (none:
    // nothing logged).
    explicit MountManagerVolumeLock(std::filesystem::path device, std::string volumeName = {});
    ~MountManagerVolumeLock() override;
    MountManagerVolumeLock(const MountManagerVolumeLock&) = delete;
    MountManagerVolumeLock& operator=(const MountManagerVolumeLock&) = delete;

    bool Lock() override;
    void Unlock(bool remount) override;
    bool AccessDenied() const override;

    // The Win32 error of the last request (5 access denied, 170 busy).
    uint32_t lastError() const { return lastError_; }
    // The mounts the lock took offline.
    uint32_t mountCount() const { return mountCount_; }

private:
    std::filesystem::path device_;
    std::string volumeName_;
    std::unique_ptr<devio::DeviceHandle> handle_;
    uint32_t lastError_ = 0;
    uint32_t mountCount_ = 0;
};

}  // namespace cv::volume
