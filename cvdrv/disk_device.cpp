// Creation and teardown of disk devices (and teardown of the control device).
#include <atomic>
#include <cstdio>

#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/trace_extension.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_points.h"
#include "platform/kernel/object_namespace.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// The device type passed to CreateDevice for every disk device.
constexpr uint32_t kFileDeviceDisk = 0x07;

// Global to the driver: every creation attempt takes the next value, so a
// dismount never leads to a name being reused.
std::atomic<uint64_t> deviceCounter{0};

// Name format: letter 'E' with counter 3 gives "\Device\CvdrvE0000000000000003", which is 30
// characters and fits the 64-byte buffer. Each byte is widened to one UTF-16 unit.
std::u16string DiskDeviceName(uint32_t letterCode, uint64_t counter) {
    char text[64];
    std::snprintf(text, sizeof(text), "\\Device\\Cvdrv%c%08x%08x", static_cast<char>(letterCode),
                  static_cast<unsigned>(counter >> 32), static_cast<unsigned>(counter));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The link, the shutdown notification and the control worker are released before the device is
// deleted, since each of them refers to this device.
NTSTATUS ClearControlDevice(Device& device, CVDRV_EXTENSION& extension) {
    if (extension.IsWin32NameLinked) DeleteSymbolicLink(extension.Win32NameString);
    extension.IsWin32NameLinked = 0;
    device.driver().UnregisterShutdownNotification(&device);
    if (extension.ControlQueue) vdrStopControlWorker(extension);
    device.driver().DeleteDevice(&device);
    return STATUS_SUCCESS;
}

}  // namespace

// For example, 'E' gives "\DosDevices\E:". This is the link name a new disk starts with and the
// one LinkDriveLetter asks for.
std::u16string DriveLetterLink(uint32_t letterCode) {
    return u"\\DosDevices\\" + std::u16string(1, static_cast<char16_t>(letterCode)) + u":";
}

// Returns null for a null device, a device whose tag is not the disk tag (such as the control
// device), or a disk with no context. Callers treat null as "not a disk".
CVDRV_EXTENSION* DiskExtensionOf(Device* device) {
    auto* extension = device ? device->ExtensionAs<CVDRV_EXTENSION>() : nullptr;
    return extension && extension->Tag == kDiskDeviceTag && extension->CryptContext ? extension : nullptr;
}

NTSTATUS CvdrvInitializeDiskDevice(Device& controlDevice, uint32_t letterCode, uint32_t, bool readOnly, Device*& out,
                                   std::u16string& name) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    NTSTATUS status = STATUS_OBJECT_NAME_COLLISION;
    for (;;) {
        // Every attempt consumes a counter value. A name that collides with an existing object is
        // simply skipped, and the loop stops for any other result.
        const uint64_t counter = deviceCounter.fetch_add(1);
        // The last counter value is never used, so the counter cannot wrap back to names already
        // handed out.
        if (counter == UINT64_MAX) return STATUS_INSUFFICIENT_RESOURCES;
        name = DiskDeviceName(letterCode, counter);
        status = controlDevice.driver().CreateDevice<CVDRV_EXTENSION>(name, kFileDeviceDisk, out);
        if (status != STATUS_OBJECT_NAME_COLLISION && status != STATUS_OBJECT_NAME_EXISTS) break;
    }
    if (!NT_SUCCESS(status)) return status;
    auto* extension = out->ExtensionAs<CVDRV_EXTENSION>();
    extension->DeviceObject = out;
    extension->Tag = kDiskDeviceTag;
    extension->ReadOnly = readOnly ? 1 : 0;
    extension->RegistryPath = control.RegistryPath;
    extension->Win32NameString = DriveLetterLink(letterCode);
    // The new disk starts with a fresh, unmounted context. The mount code fills in the file name,
    // owner and service handle after this returns.
    extension->CryptContext = std::make_unique<CVDRV_DISK_CONTEXT>();
    return STATUS_SUCCESS;
}

// Also tears down the control device when given one. For a disk, links and mount points go first,
// then the exported file and slot, then the service's disk, and the device is deleted last.
NTSTATUS vddClearDiskDriver(Device* device) {
    CVDRV_LOG("vddClearDiskDriver has been called\n");
    if (device == nullptr) {
        CVDRV_LOG("vddClearDiskDriver: STATUS_ACCESS_DENIED\n");
        return STATUS_ACCESS_DENIED;
    }
    CVDRV_LOG("vddClearDiskDriver: DeviceObject found\n");
    auto* extension = device->ExtensionAs<CVDRV_EXTENSION>();
    if (extension != nullptr && extension->Tag == kControlDeviceTag) {
        return ClearControlDevice(*device, *extension);
    }
    // An extension without a context has nothing to tear down, so success is returned and the
    // device is left in place.
    if (extension == nullptr || !extension->CryptContext) {
        CVDRV_LOG("vddClearDiskDriver: No ExtData in DeviceExtension\n");
        return STATUS_SUCCESS;
    }
    vddTraceExtension(extension, "vddClearDiskDriver");
    CVDRV_LOG("vddClearDiskDriver: DISK_DEVICE\n");
    cv::MountManager* manager = vddGetMountManager();
    if (extension->IsWin32NameLinked && !extension->Win32NameString.empty()) {
        CVDRV_LOG("vddClearDiskDriver: deleting mount point '%S'\n", extension->Win32NameString);
        const NTSTATUS deleted = DeleteMountPoint(manager, extension->Win32NameString, extension->ntDriverNameString);
        CVDRV_LOG("vddClearDiskDriver: mount point deleted, 0x%X\n", deleted);
    }
    if (!extension->VolumeIdString.empty()) {
        CVDRV_LOG("vddClearDiskDevice: Trying to open drive for flushing buffers\n");
        VolumeHandle volume;
        if (const NTSTATUS opened = vddOpenVolume(volume, extension->VolumeIdString); !NT_SUCCESS(opened)) {
            CVDRV_LOG("vddClearDiskDevice: open corresponding volume '%S' failed, 0x%X.\n", extension->VolumeIdString,
                      opened);
            return STATUS_SUCCESS;  // kept: a later forced dismount repeats the teardown
        }
        CVDRV_LOG("vddClearDiskDevice: open corresponding volume '%S' ok, try to flush buffers.\n",
                  extension->VolumeIdString);
        vddFlushVolume(volume);
        CVDRV_LOG("vddClearDiskDriver: deleting mount point '%S'\n", extension->VolumeIdString);
        DeleteMountPoint(manager, extension->VolumeIdString, extension->ntDriverNameString);
        CVDRV_LOG("vddClearDiskDriver: mount point '%S' deleted\n", extension->VolumeIdString);
        extension->VolumeIdString.clear();
    }
    CVDRV_LOG("vddClearDiskDriver: freeing mountFolderString '%S'\n", extension->mountFolderString);
    extension->mountFolderString.clear();
    CVDRV_LOG("vddClearDiskDriver: freeing Win32NameString '%S'\n", extension->Win32NameString);
    extension->Win32NameString.clear();
    CVDRV_DISK_CONTEXT& context = *extension->CryptContext;
    if (!context.FileName.empty()) {
        CVDRV_LOG("vddClearDiskDriver: freeing FileName '%S'\n", context.FileName);
        context.FileName.clear();
    }
    // The volume and the exported file go before the service forgets the disk.
    RemoveDiskFile(device->name());
    context.LinkListener.reset();  // and with it the names still linked
    // The slot is cleared only if it still holds this device, so a newer disk already placed on
    // the same letter keeps its entry.
    if (context.SlotEntry != nullptr && *context.SlotEntry == device) *context.SlotEntry = nullptr;
    context.SlotEntry = nullptr;
    if (context.ServiceHandle != 0 && context.ServiceGone) {
        // Its handle would reach the next service, which numbers its disks
        // from 1 again: the unmount would close a disk of that one.
        CVDRV_LOG("vddClearDiskDriver: the disk's service is gone: no unmount is sent\n");
    } else if (context.ServiceHandle != 0) {
        CVDRV_LOG("vddClearDiskDriver: KDisk_Unmount\n");
        // A disk already found dead is given the separate dead-disk timeout for its unmount
        // instead of the usual synchronous one.
        KDisk_Unmount(context.ServiceHandle, context.FoundDead ? kDeadDiskUnmountMs : kKDiskSyncTimeoutMs);
    }
    // The handle is zeroed whichever branch ran, so the read/write and zero-range paths see no
    // service disk from here on.
    context.ServiceHandle = 0;
    CVDRV_LOG("vddClearDiskDriver: freeing ntDriverNameString '%S'\n", extension->ntDriverNameString);
    device->driver().DeleteDevice(device);
    return STATUS_SUCCESS;
}

}  // namespace cvdrv
