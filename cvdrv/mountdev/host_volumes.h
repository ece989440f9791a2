#pragma once
// The Linux side of the disk devices: the FUSE folder that holds one file per
// disk device, and the mount manager that links disks to drive letters and
// folders. Lives from DriverEntry to unload.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "cvdrv/mountdev/road_progress.h"
#include "platform/kernel/device.h"
#include "platform/mountmgr/mount_manager.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

// Takes down what a killed host left under the state root (mounts, loop
// devices), then mounts the disk folder. Without FUSE the driver still loads,
// but disks cannot be mounted.
NTSTATUS HostVolumesStart();
// Removes every volume and disk file and unmounts the disk folder.
void HostVolumesStop();

// "\Device\MountPointManager": null when the host could not start it.
cv::MountManager* vddGetMountManager();

// The disk's file name: its device name without "\Device\" (its unique id).
std::string DiskFileName(std::u16string_view deviceName);

// Exports the disk device as a file of `size` bytes whose reads and writes
// become read and write requests to the device.
NTSTATUS ExportDiskFile(cv::kernel::Device& device, uint64_t size, bool readOnly);
// Removes the disk's volume (loop device, remaining mounts) and its file; after
// this no request reaches the device from the file.
void RemoveDiskFile(std::u16string_view deviceName);
// Fails every request of the disk's file still waiting for its road, and
// every later one: what sits on the disk (its file system, a flush of it)
// gets I/O errors instead of waiting on a road that does not answer.
void AbortDiskRequests(std::u16string_view deviceName);
// The progress of the road of a disk exported under `deviceName` (its
// device name as the mount manager knows it); null when it has none.
std::shared_ptr<const RoadProgress> DiskRoadProgress(const std::string& deviceName);
// The exported file of a disk.
std::string DiskFilePath(std::u16string_view deviceName);

NTSTATUS StatusFromError(std::error_code error);

}  // namespace cvdrv
