/*
 * Loads and unloads the driver. DriverEntry reads the log settings and fills the dispatch table.
 * It then brings up the parts in order: the shared gateway, the disk request module, the portal,
 * the control device and, where a mount manager exists, its device. Each of the later steps runs
 * only if the ones before it succeeded. UnloadDriver finds the control device by its tag and fails
 * the service's pending calls. It force-dismounts every occupied letter slot, then tears the parts
 * down.
 */
#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/log_settings.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_manager_device.h"
#include "cvdrv/rwportal/rwportal.h"

namespace cvdrv {

using namespace cv::kernel;

IcgGateway& DriverGateway() {
    // The function-local static is built on first use. That one object is handed to ICGInitialize,
    // KDisk, the portal and ICGTerminate.
    static IcgGateway gateway;
    return gateway;
}

NTSTATUS DriverEntry(DriverObject& driver, std::u16string_view registryPath) {
    // The same Parameters path feeds both the log settings and the control device's disk share
    // settings.
    const std::u16string parametersPath = std::u16string(registryPath) + u"\\Parameters";
    vddReadLogSettings(parametersPath);
    CVDRV_LOG("Driver DriverEntry was called (build on %s, %s).\n", __DATE__, __TIME__);

    driver.majorFunction[static_cast<size_t>(MajorFunction::Create)] = vdrDispatchCreateClose;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Close)] = vdrDispatchCreateClose;
    driver.majorFunction[static_cast<size_t>(MajorFunction::FlushBuffers)] = vdrDispatchFlushBuffers;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Read)] = vdrDispatchReadWrite;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Write)] = vdrDispatchReadWrite;
    driver.majorFunction[static_cast<size_t>(MajorFunction::DeviceControl)] = vdrDispatchDeviceControl;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Shutdown)] = vdrDispatchShutdown;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Cleanup)] = vdrDispatchCleanup;
    driver.unload = UnloadDriver;

    // A host killed with disks mounted left them behind: cleaned up first.
    HostVolumesStart();
    // The gateway comes up first because KDisk and the portal are both initialized with it.
    NTSTATUS status = ICGInitialize(DriverGateway());
    if (NT_SUCCESS(status)) {
        KDisk_Initialize(DriverGateway());
        status = RWPortal_Initialize(DriverPortal(), DriverGateway());
    }
    if (NT_SUCCESS(status)) {
        // The control device is made only once the gateway and portal are up. Its status becomes
        // the entry's result.
        status = vdrCreateControlDevice(driver, parametersPath);
    }
    // The mount manager serves user mode only where it runs (FUSE is there).
    if (NT_SUCCESS(status) && vddGetMountManager() != nullptr) {
        // A failure to create the mount manager device fails the whole entry.
        status = vddCreateMountManagerDevice(driver);
    }
    return status;
}

void UnloadDriver(DriverObject& driver) {
    CVDRV_LOG("Unload Driver called\n");
    Device* control = nullptr;
    // The control device is the one tagged 'Ctrl'. Disk devices carry the 'Disk' tag, so they are
    // skipped.
    for (Device* device : driver.Devices()) {
        auto* extension = device->ExtensionAs<CVDRV_EXTENSION>();
        if (extension != nullptr && extension->Tag == kControlDeviceTag) control = device;
    }
    if (control == nullptr) {
        CVDRV_LOG("UnloadDriver: Our device not found\n");
        return;
    }
    auto& extension = *control->ExtensionAs<CVDRV_EXTENSION>();
    // Without a slot table there are no slots to walk, so unload stops here.
    if (!extension.SlotTable) {
        CVDRV_LOG("Our device does not contain proper DeviceExtension\n");
        return;
    }
    // Nothing below may wait for a service: what it still held fails now.
    IcgServiceGone(DriverGateway());
    for (uint32_t letter = kFirstLetterCode; letter <= kLastLetterCode; ++letter) {
        bool occupied = false;
        {
            // The mutex is held only to read the slot. vdrUMount takes the same mutex itself.
            std::lock_guard held(extension.Mutex);
            occupied = *SlotOfLetter(extension, letter) != nullptr;
        }
        if (occupied) {
            CVDRV_LOG("Unload Driver: are to umount slot %d (letter %C)\n", letter, letter);
            // With no request there is no owner check, and force makes a dead disk go without
            // waiting.
            vdrUMount(nullptr, *control, true, letter);
        }
    }
    CVDRV_LOG("Unload Driver: about clearing disk driver\n");
    // The control device is cleared only after every disk has left its slot.
    vddClearDiskDriver(control);
    CVDRV_LOG("Unload Driver: clearing disk driver done, about to RWPortal_Terminate\n");
    RWPortal_Terminate(DriverPortal());
    vddDeleteMountManagerDevice(driver);
    HostVolumesStop();
    CVDRV_LOG("Unload Driver: RWPortal Terminating done, abount to KDisk Terminate\n");
    KDisk_Terminate();
    CVDRV_LOG("Unload Driver: KDisk Terminating done, abount to ICG Terminate\n");
    // The gateway is terminated after KDisk and the portal, which were both built on it.
    ICGTerminate(DriverGateway());
    CVDRV_LOG("Unload Driver: ICGTerminate done, abount to LogTerminate, dying...\n");
    // The log ends last, so every earlier teardown step can still write to it.
    LogTerminate();
}

}  // namespace cvdrv
