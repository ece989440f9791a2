// The mount manager's partition lock: a partition's file systems taken
// offline while the management program rewrites its sectors in place, and
// put back when it is plain again. The block device is opened with the
// requester's own ids (never checked by its path): only a user who may open
// it for writing, and root, may take its file systems away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_manager_device.h"
#include "cvdrv/mountdev/partition_locks.h"
#include "cvdrv/mountdev/requested_volume.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/thread_identity.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

struct NamedPartition {
    std::string path;
    bool remount = false;
    cv::UniqueFd device;
    dev_t rdev = 0;
};

std::error_code Errno(int error) { return {error, std::generic_category()}; }

// The block device opened for writing as the requester would open it.
std::error_code OpenAsRequester(const Requester& requester, const std::string& path, cv::UniqueFd& out) {
    std::optional<cv::ThreadIdentity> identity;
    if (!requester.IsLocalSystem()) {
        const std::vector<gid_t> groups = requester.groups
                                              ? std::vector<gid_t>(requester.groups->begin(), requester.groups->end())
                                              : std::vector<gid_t>();
        identity.emplace(requester.uid, requester.gid, groups);
        if (identity->failed()) return Errno(EACCES);
    }
    out = cv::UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    return out.valid() ? std::error_code() : Errno(errno);
}

// The CVMOUNTMGR_PARTITION of the request, its device opened for the
// requester: STATUS_INVALID_PARAMETER for a bad record or what is not a block
// device, STATUS_ACCESS_DENIED when the requester may not write it.
NTSTATUS OpenNamedPartition(Request& request, const char* what, NamedPartition& out) {
    if (!ParsePartitionRecord(request, out.path, out.remount)) return STATUS_INVALID_PARAMETER;
    if (const std::error_code error = OpenAsRequester(request.requester(), out.path, out.device)) {
        CVDRV_LOG("%s of partition '%s' for uid %u: %s\n", what, out.path, request.requester().uid, error.message());
        return error.value() == EPERM || error.value() == EACCES || error.value() == EROFS ? STATUS_ACCESS_DENIED
                                                                                           : StatusFromError(error);
    }
    struct stat info {};
    if (::fstat(out.device.get(), &info) != 0 || !S_ISBLK(info.st_mode)) return STATUS_INVALID_PARAMETER;
    out.rdev = info.st_rdev;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS vddLockPartitionRequest(cv::MountManager&, Request& request) {
    if (request.OutputLength() < sizeof(CVMOUNTMGR_PARTITION_LOCK)) return STATUS_BUFFER_TOO_SMALL;
    NamedPartition partition;
    if (const NTSTATUS status = OpenNamedPartition(request, "Lock", partition); !NT_SUCCESS(status)) return status;
    PartitionLocks& locks = PartitionLocks::Instance();
    if (!locks.Reserve(partition.rdev, request.fileObject())) return STATUS_DEVICE_BUSY;
    std::vector<cv::PartitionMount> mounts = cv::PartitionMountsOf(cv::ReadMountTable(), partition.rdev);
    const std::error_code error = cv::UnmountPartition(partition.device.get(), mounts);
    CVDRV_LOG("Lock of partition '%s' for uid %u: %u mounts, %s\n", partition.path, request.requester().uid,
              static_cast<uint32_t>(mounts.size()), error ? error.message() : std::string("offline"));
    if (error) {
        locks.Take(partition.rdev, request.fileObject());
        return StatusFromError(error);
    }
    const CVMOUNTMGR_PARTITION_LOCK result{sizeof(CVMOUNTMGR_PARTITION_LOCK), static_cast<uint32_t>(mounts.size())};
    locks.Fill(partition.rdev, request.fileObject(), PartitionLock{std::move(partition.device), std::move(mounts)});
    std::memcpy(request.OutputBuffer(), &result, sizeof result);
    request.SetInformation(sizeof result);
    return STATUS_SUCCESS;
}

NTSTATUS vddUnlockPartitionRequest(cv::MountManager&, Request& request) {
    NamedPartition partition;
    if (const NTSTATUS status = OpenNamedPartition(request, "Unlock", partition); !NT_SUCCESS(status)) return status;
    std::optional<PartitionLock> lock = PartitionLocks::Instance().Take(partition.rdev, request.fileObject());
    if (!lock) return STATUS_INVALID_PARAMETER;  // the handle holds no lock of it
    if (!partition.remount) {
        CVDRV_LOG("Unlock of partition '%s': %u mounts left offline\n", partition.path,
                  static_cast<uint32_t>(lock->mounts.size()));
        return STATUS_SUCCESS;
    }
    const std::error_code error = cv::RemountPartition(lock->device.get(), lock->mounts);
    CVDRV_LOG("Unlock of partition '%s': %u mounts made again, %s\n", partition.path,
              static_cast<uint32_t>(lock->mounts.size()), error ? error.message() : std::string("done"));
    return StatusFromError(error);
}

void vddReleasePartitionLocks(const void* handle) {
    for (const PartitionLock& lock : PartitionLocks::Instance().TakeAll(handle)) {
        for (const cv::PartitionMount& mount : lock.mounts) {
            CVDRV_LOG("Partition lock closed: '%s' stays unmounted\n", mount.point.string());
        }
    }
}

}  // namespace cvdrv
