/*
 * Creates the driver's control device and routes the create, close, cleanup, device-control and
 * shutdown requests that reach any of the driver's devices. Creation builds the control extension
 * in order: a slot table filled with disk shares read from the parameters key, then a control
 * queue, whose workers must be running before the symbolic link is made and shutdown notifications
 * are registered; any failure clears the device. Device control picks a handler by the extension's
 * tag. Cleanup and shutdown on the control device hand work to the gateway and to the queue's
 * workers.
 */
#include "cvdrv/disk_shares.h"
#include "cvdrv/driver.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/mount_manager_device.h"
#include "platform/kernel/object_namespace.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {
// Device type passed to CreateDevice; 0x22 is the value Windows defines as FILE_DEVICE_UNKNOWN.
constexpr uint32_t kFileDeviceUnknown = 0x22;
}

NTSTATUS vdrCreateControlDevice(DriverObject& driver, std::u16string_view parametersPath) {
    Device* device = nullptr;
    NTSTATUS status = driver.CreateDevice<CVDRV_EXTENSION>(kControlDeviceName, kFileDeviceUnknown, device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = device->ExtensionAs<CVDRV_EXTENSION>();
    extension->DeviceObject = device;
    extension->Tag = kControlDeviceTag;
    extension->SlotTable = std::make_unique<CvdrvSlotTable>();
    // The slot table must exist before the shares are read into it.
    vddReadDiskShares(parametersPath, extension->SlotTable->shares);
    extension->ControlQueue = std::make_unique<CvdrvControlQueue>();
    // The queue must already exist, since starting the workers dereferences ControlQueue; on
    // failure the start routine stops whatever worker it had started.
    status = vdrStartControlWorker(*device);
    if (NT_SUCCESS(status)) {
        // Drops the last path component: "A\B\Parameters" gives "A\B". With no backslash, rfind
        // returns npos and substr keeps the whole path.
        extension->RegistryPath = std::u16string(parametersPath.substr(0, parametersPath.rfind(u'\\')));
        extension->Win32NameString = kControlLinkName;
        // -1 lies outside the slot range 0..63.
        extension->mountFolderSlotNumber = -1;
        extension->mountFolderStatus = kFolderControlDevice;
        status = CreateSymbolicLink(kControlLinkName, kControlDeviceName);
        CVDRV_LOG("Create symlynk between '%S' and '%S'\n", kControlLinkName, kControlDeviceName);
    }
    if (NT_SUCCESS(status)) {
        // Its disks are swept away at shutdown while the service still serves them.
        driver.RegisterShutdownNotification(device);
    }
    // A single failure path for both the worker start and CreateSymbolicLink: the device is
    // cleared and that status is returned.
    if (!NT_SUCCESS(status)) {
        vddClearDiskDriver(device);
        return status;
    }
    // Set only once the link exists.
    extension->IsWin32NameLinked = 1;
    return STATUS_SUCCESS;
}

NTSTATUS vdrDispatchCreateClose(Device&, Request& request) {
    // Opening and closing the driver's devices always succeeds, for any caller.
    request.Complete(STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

NTSTATUS vdrDispatchDeviceControl(Device& device, Request& request) {
    auto* extension = device.ExtensionAs<CVDRV_EXTENSION>();
    // Stays the result when no branch below assigns one.
    NTSTATUS status = STATUS_ACCESS_DENIED;
    // Tested before the table and context check, so the mount manager device needs neither.
    if (extension != nullptr && extension->Tag == kMountManagerDeviceTag) {
        status = MountManagerDeviceControl(request);
    } else if (extension == nullptr || (!extension->SlotTable && !extension->CryptContext)) {
        // no extension, table or context: denied
    } else if (extension->Tag == kControlDeviceTag) {
        // The gateway gets the first try. When it returns true, it already owns completion, so
        // falling through would complete the request twice.
        if (IcgDispatchControl(DriverGateway(), request, status)) {
            return status;  // completed or pended by the gateway
        }
        status = ControlDeviceControl(device, request);
    } else if (extension->Tag == kDiskDeviceTag) {
        status = DiskDeviceControl(device, request);
    } else {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    // Pending requests are ended later by the code that queued them.
    if (status != STATUS_PENDING) {
        request.Complete(status, request.information(), NT_SUCCESS(status) ? 1 : 0);
    }
    return status;
}

NTSTATUS vdrDispatchCleanup(Device& device, Request& request) {
    const auto* extension = device.ExtensionAs<CVDRV_EXTENSION>();
    if (extension != nullptr && extension->Tag == kMountManagerDeviceTag) {
        vddReleaseVolumeLocks(request.fileObject());
        vddReleasePartitionLocks(request.fileObject());
    } else if (extension != nullptr && extension->Tag == kControlDeviceTag) {
        // Gateway calls tied to this file object fail first. Then disks whose ServiceConnection
        // equals this file object are handed to the dismount worker.
        if (const size_t failed = IcgFailCallsOf(DriverGateway(), request.fileObject()); failed != 0) {
            CVDRV_LOG("Service handle closed: %u calls it held have failed\n", static_cast<uint32_t>(failed));
        }
        vdrReleaseDisksOfService(device, request.fileObject());
    }
    request.Complete(STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

NTSTATUS vdrDispatchShutdown(Device& device, Request& request) {
    auto* extension = device.ExtensionAs<CVDRV_EXTENSION>();
    if (extension == nullptr) {
        request.Complete(STATUS_ACCESS_DENIED, 0);
        return STATUS_ACCESS_DENIED;
    }
    // Returns pending; the dismount worker later dismounts every slot and completes the request.
    // Without a queue, shutdown simply succeeds.
    if (extension->Tag == kControlDeviceTag && extension->ControlQueue) {
        return vdrQueueControlRequest(*extension, request);
    }
    request.Complete(STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

}  // namespace cvdrv
