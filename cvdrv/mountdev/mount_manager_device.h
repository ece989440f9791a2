#pragma once
// "\Device\MountPointManager" ("\\.\MountPointManager" to user mode): the
// requests of our own that the driver host's mount manager takes from user
// mode (cvdrv/mountmgr_ioctl.h). Each request code has one handler in the
// table of mount_manager_device.cpp; other codes are refused with
// STATUS_INVALID_DEVICE_REQUEST. Handlers check who may ask themselves.
#include <string_view>

#include "platform/kernel/device.h"
#include "platform/mountmgr/mount_manager.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

inline constexpr uint32_t kMountManagerDeviceTag = 0x4D6E744D;  // 'MntM'
inline constexpr std::u16string_view kMountManagerDeviceName = u"\\Device\\MountPointManager";
inline constexpr std::u16string_view kMountManagerLinkName = u"\\DosDevices\\MountPointManager";

// Made after the mount manager started; without it user mode finds no device.
NTSTATUS vddCreateMountManagerDevice(cv::kernel::DriverObject& driver);
void vddDeleteMountManagerDevice(cv::kernel::DriverObject& driver);

// The device's control requests; completes nothing (the caller does).
NTSTATUS MountManagerDeviceControl(cv::kernel::Request& request);

// The handlers, one per request code.
NTSTATUS vddFormatVolumeRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddFormatMountPointRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddVolumeNameRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddSetMountPointRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddDeleteMountPointRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddQueryVolumeRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddLockVolumeRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddVolumeBitmapRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddUnlockVolumeRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddLockPartitionRequest(cv::MountManager& manager, cv::kernel::Request& request);
NTSTATUS vddUnlockPartitionRequest(cv::MountManager& manager, cv::kernel::Request& request);

// A handle of the device closed: the volumes it locked are mounted again.
void vddReleaseVolumeLocks(const void* handle);
// A handle of the device closed: the partitions it locked stay unmounted.
void vddReleasePartitionLocks(const void* handle);

}  // namespace cvdrv
