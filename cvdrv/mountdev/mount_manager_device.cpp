/*
 * Creates and deletes the mount manager's device and its Win32 link, and dispatches the device's
 * control requests by code through a table of handlers. A request fails with
 * STATUS_INVALID_DEVICE_REQUEST when the host has no mount manager or when its code is not in the
 * table.
 */
#include "cvdrv/mountdev/mount_manager_device.h"

#include "cvdrv/extension.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/kernel/object_namespace.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Pairs a control code with the handler that gets the host's mount manager and the request.
struct MountManagerRequest {
    uint32_t code;
    NTSTATUS (*handle)(cv::MountManager& manager, Request& request);
};

// One line per request code.
constexpr MountManagerRequest kRequests[] = {
    {IOCTL_CVMOUNTMGR_FORMAT_VOLUME, vddFormatVolumeRequest},
    {IOCTL_CVMOUNTMGR_GET_VOLUME_NAME, vddVolumeNameRequest},
    {IOCTL_CVMOUNTMGR_SET_MOUNT_POINT, vddSetMountPointRequest},
    {IOCTL_CVMOUNTMGR_DELETE_MOUNT_POINT, vddDeleteMountPointRequest},
    {IOCTL_CVMOUNTMGR_QUERY_VOLUME, vddQueryVolumeRequest},
    {IOCTL_CVMOUNTMGR_LOCK_VOLUME, vddLockVolumeRequest},
    {IOCTL_CVMOUNTMGR_GET_VOLUME_BITMAP, vddVolumeBitmapRequest},
    {IOCTL_CVMOUNTMGR_UNLOCK_VOLUME, vddUnlockVolumeRequest},
    {IOCTL_CVMOUNTMGR_FORMAT_MOUNT_POINT, vddFormatMountPointRequest},
    {IOCTL_CVMOUNTMGR_LOCK_PARTITION, vddLockPartitionRequest},
    {IOCTL_CVMOUNTMGR_UNLOCK_PARTITION, vddUnlockPartitionRequest},
};

// The device is recognised by the tag in its extension, not by its name. The first match is
// returned, or null when there is none.
Device* FindMountManagerDevice(DriverObject& driver) {
    for (Device* device : driver.Devices()) {
        const auto* extension = device->ExtensionAs<CVDRV_EXTENSION>();
        if (extension != nullptr && extension->Tag == kMountManagerDeviceTag) return device;
    }
    return nullptr;
}

}  // namespace

NTSTATUS vddCreateMountManagerDevice(DriverObject& driver) {
    Device* device = nullptr;
    NTSTATUS status = driver.CreateDevice<CVDRV_EXTENSION>(kMountManagerDeviceName, kMountManagerDeviceType, device);
    if (!NT_SUCCESS(status)) return status;
    auto* extension = device->ExtensionAs<CVDRV_EXTENSION>();
    extension->DeviceObject = device;
    extension->Tag = kMountManagerDeviceTag;
    // If the link cannot be made, the device is deleted again so that no half-made device remains.
    status = CreateSymbolicLink(kMountManagerLinkName, kMountManagerDeviceName);
    if (!NT_SUCCESS(status)) {
        driver.DeleteDevice(device);
        return status;
    }
    // The link is recorded in the extension only after it exists.
    extension->Win32NameString = kMountManagerLinkName;
    extension->IsWin32NameLinked = 1;
    return STATUS_SUCCESS;
}

void vddDeleteMountManagerDevice(DriverObject& driver) {
    Device* device = FindMountManagerDevice(driver);
    if (device == nullptr) return;
    // The link goes before the device it points to.
    DeleteSymbolicLink(kMountManagerLinkName);
    driver.DeleteDevice(device);
}

NTSTATUS MountManagerDeviceControl(Request& request) {
    cv::MountManager* manager = vddGetMountManager();
    // The manager is null when HostVolumesStart failed or after HostVolumesStop.
    if (manager == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    for (const MountManagerRequest& known : kRequests) {
        // The table is searched in order, and the first entry with a matching code handles the
        // request.
        if (known.code == request.controlCode()) return known.handle(*manager, request);
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace cvdrv
