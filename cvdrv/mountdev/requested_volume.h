#pragma once
// What the mount manager's requests name: a mount point (a drive letter or a
// folder) as the mount manager keeps its link, the volume linked there, and
// whether the requester may use that volume (root and the disk's owner may).
#include <string>
#include <string_view>

#include "platform/kernel/request.h"
#include "platform/mountmgr/mount_manager.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

// The link name of a mount point: "\DosDevices\K:" for "K:", "K:\" or "K:/"
// (either case), the folder's normal path for an absolute one (one trailing
// "/" dropped); false for anything else (relative paths, volume names,
// embedded terminators).
bool MountPointLinkName(std::u16string_view mountPoint, std::string& link, cv::MountLink& parsed);

// The mount point of a record that starts with its size and a
// CVMOUNTMGR_MOUNT_POINT's text (the mount point, volume and bitmap requests):
// false for an input shorter than `recordSize`, a size field that says
// otherwise, or a mount point that MountPointLinkName refuses.
bool ParseMountPointRecord(cv::kernel::Request& request, size_t recordSize, std::string& link, cv::MountLink& parsed);

// The block device and the remount flag of a CVMOUNTMGR_PARTITION record:
// false for an input shorter than the record, a size field that says
// otherwise, or a device that is no absolute path.
bool ParsePartitionRecord(cv::kernel::Request& request, std::string& device, bool& remount);

struct RequestedVolume {
    std::string device;  // the disk device's name
    cv::VolumeInfo info;
};

// The volume linked under `link`: STATUS_OBJECT_NAME_NOT_FOUND when none is,
// STATUS_ACCESS_DENIED (logged with `what`) unless the requester is root or
// the disk's owner.
NTSTATUS VolumeForRequester(const cv::MountManager& manager, const std::string& link,
                            const cv::kernel::Requester& requester, const char* what, RequestedVolume& out);

}  // namespace cvdrv
