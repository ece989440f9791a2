#pragma once
// The driver's entry and exit, its dispatch routines, the control device
// "\Device\Cvdrv" ("\\.\cvdrv" to user mode) and the disk devices.
#include <string_view>

#include "cvdrv/extension.h"
#include "cvdrv/icg/inverted_call.h"
#include "platform/kernel/device.h"

namespace cvdrv {

using cv::kernel::Device;
using cv::kernel::DriverObject;

inline constexpr std::u16string_view kControlDeviceName = u"\\Device\\Cvdrv";
inline constexpr std::u16string_view kControlLinkName = u"\\DosDevices\\Cvdrv";

// Loads the driver: log, gateway, request buffers, portal, control device.
NTSTATUS DriverEntry(DriverObject& driver, std::u16string_view registryPath);
void UnloadDriver(DriverObject& driver);

// The driver's one gateway to the mount service.
IcgGateway& DriverGateway();

NTSTATUS vdrCreateControlDevice(DriverObject& driver, std::u16string_view parametersPath);
NTSTATUS vdrDispatchCreateClose(Device& device, Request& request);
NTSTATUS vdrDispatchDeviceControl(Device& device, Request& request);
NTSTATUS vdrDispatchShutdown(Device& device, Request& request);
// The last handle of a file object closed: a mount service that ends (or is
// killed) leaves no call waiting for its answer.
NTSTATUS vdrDispatchCleanup(Device& device, Request& request);
NTSTATUS vdrDispatchReadWrite(Device& device, Request& request);
// A flush of a disk device travels the transfers' road to the service; the
// control device has nothing to flush.
NTSTATUS vdrDispatchFlushBuffers(Device& device, Request& request);
// Control codes of the control device other than the gateway's.
NTSTATUS ControlDeviceControl(Device& device, Request& request);
// Disk and mount-manager codes of a disk device.
NTSTATUS DiskDeviceControl(Device& device, Request& request);

// The control worker: mounts, dismounts, header reads and the shutdown sweep.
NTSTATUS vdrStartControlWorker(Device& controlDevice);
void vdrStopControlWorker(CVDRV_EXTENSION& control);
// STATUS_PENDING, or STATUS_INSUFFICIENT_RESOURCES (nothing queued) for a
// user who has as many requests queued as a user may.
NTSTATUS vdrQueueControlRequest(CVDRV_EXTENSION& control, Request& request);
// The connection `service` closed: the control worker force-dismounts the
// disks that service held (logged); nothing when it held none.
void vdrReleaseDisksOfService(Device& controlDevice, const void* service);

// Disk devices. The alignment is accepted for the call sites' sake: transfers
// reach the driver through the disk's file, which widens them to sectors.
NTSTATUS CvdrvInitializeDiskDevice(Device& controlDevice, uint32_t letterCode, uint32_t alignment, bool readOnly,
                                   Device*& out, std::u16string& name);
void vdrMountImage(Device& controlDevice, Request& request);
void vdrMountVolume(Device& controlDevice, Request& request);
// With a request the letter code is its first byte, and the request is completed.
NTSTATUS vdrUMount(Request* request, Device& controlDevice, bool force, uint32_t letterCode);
NTSTATUS vddClearDiskDriver(Device* device);

// "\DosDevices\" followed by the letter code's character and a colon: the
// link a disk mounted on that letter code gets.
std::u16string DriveLetterLink(uint32_t letterCode);

// The slot of a letter code, or null outside 67..130.
inline Device** SlotOfLetter(CVDRV_EXTENSION& control, uint32_t letterCode) {
    if (letterCode < 67 || letterCode > 130) return nullptr;
    return &control.SlotTable->slots[letterCode - 67];
}
// A disk's extension when the device has one with a context, else null.
CVDRV_EXTENSION* DiskExtensionOf(Device* device);

}  // namespace cvdrv
