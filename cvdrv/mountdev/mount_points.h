#pragma once
// The driver's requests to the mount manager (volume arrival, create and
// delete mount points) and its operations on a linked volume (open, flush,
// lock, dismount, unlock), as the file system of that volume offers them.
#include <string>
#include <string_view>

#include "cvdrv/mountdev/road_progress.h"
#include "platform/kernel/device.h"
#include "platform/mountmgr/mount_manager.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

// Announces the disk's exported file to the mount manager, which names the
// volume and reports that name through IOCTL_MOUNTDEV_LINK_CREATED.
NTSTATUS NotifyVolumeArrival(cv::MountManager* manager, cv::kernel::Device& device, bool readOnly);
// `requester`: the user the link is made for (a folder must be theirs), 0 for root.
NTSTATUS CreateMountPoint(cv::MountManager* manager, std::u16string_view link, std::u16string_view device,
                          uint32_t requester);
NTSTATUS DeleteMountPoint(cv::MountManager* manager, std::u16string_view link, std::u16string_view device);

// An open volume: the disk device its name leads to.
struct VolumeHandle {
    std::string device;
    bool locked = false;
};

// STATUS_OBJECT_NAME_NOT_FOUND when no volume is linked under `name`.
NTSTATUS vddOpenVolume(VolumeHandle& out, std::u16string_view name);
// Writes what the volume's file system holds and flushes it to the image.
// It waits while the disk's road answers: STATUS_IO_TIMEOUT when the road
// stood still for `stallLimit` (the flush is then left running).
NTSTATUS vddFlushVolume(const VolumeHandle& volume, std::chrono::milliseconds stallLimit = kRoadStallLimit);
// Unmount without force: STATUS_DEVICE_BUSY while files are open.
NTSTATUS vddLockVolume(VolumeHandle& volume);
NTSTATUS vddDismountVolume(const VolumeHandle& volume);
NTSTATUS vddUnlockVolume(VolumeHandle& volume);

}  // namespace cvdrv
