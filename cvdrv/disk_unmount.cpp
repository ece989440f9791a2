// Dismounting a slot's disk: soft (refused while the file system is in use)
// or forced.
#include "cvdrv/driver.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/trace_extension.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_points.h"
#include "cvdrv/requester_access.h"
#include "platform/memory/steady_heap.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// `requester`: who asked (none for the driver's own sweeps); only the
// disk's owner and root may dismount it.
NTSTATUS Dismount(Device& controlDevice, bool force, uint32_t letterCode, const Requester* requester) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    CVDRV_LOG("Unmount request: drive number %d.\n", letterCode - 67);
    control.Mutex.Wait(Timeout::Infinite());
    Device** slot = SlotOfLetter(control, letterCode);
    Device* device = slot ? *slot : nullptr;
    CVDRV_EXTENSION* extension = DiskExtensionOf(device);
    if (extension == nullptr) {
        control.Mutex.Release();
        return STATUS_DEVICE_BUSY;
    }
    if (requester != nullptr && !RequesterOwnsDisk(*requester, *extension)) {
        CVDRV_LOG("Unmount request of uid %u refused: the disk is another user's.\n", requester->uid);
        control.Mutex.Release();
        return STATUS_ACCESS_DENIED;
    }
    vddTraceExtension(extension, "vdrUMount");
    const std::u16string& volumeName =
        extension->mountFolderStatus == kFolderMountedToFolder ? extension->VolumeIdString : extension->Win32NameString;
    VolumeHandle volume;
    const NTSTATUS opened = vddOpenVolume(volume, volumeName);
    if (!NT_SUCCESS(opened)) CVDRV_LOG("vddOpenVolume '%S' failed, 0x%X.\n", volumeName, opened);
    bool live = NT_SUCCESS(opened);
    // Its service is gone (the release of a gone service's disks): nothing
    // can reach its image any more, so a forced dismount does not wait for a
    // flush that cannot succeed.
    const bool serviceGone = force && extension->CryptContext->ServiceGone;
    control.Mutex.Release();

    if (serviceGone) {
        CVDRV_LOG("The disk's service is gone: nothing to flush.\n");
        live = false;
    }
    // A disk whose road stands still (a service that holds its requests
    // without answering) counts as dead: nothing below may wait on it.
    // A forced dismount waits less for it: it returns within seconds whatever
    // the service or its storage does.
    if (live && vddFlushVolume(volume, force ? kForcedRoadStallLimit : kRoadStallLimit) == STATUS_IO_TIMEOUT) {
        live = false;
    }
    if (!live && !force) {
        CVDRV_LOG("Soft unmount of dead drive is not allowed.\n");
        return STATUS_DEVICE_BUSY;
    }
    if (!live) {
        CVDRV_LOG("Unmounting dead drive...\n");
        extension->CryptContext->FoundDead = true;
        // Its file system gets I/O errors from here on, so that detaching it
        // and its loop device end at once.
        AbortDiskRequests(device->name());
    }
    if (live && !NT_SUCCESS(vddLockVolume(volume)) && !force) {
        CVDRV_LOG("Soft unmount failed.\n");
        return STATUS_DEVICE_BUSY;
    }
    {
        std::lock_guard held(control.Mutex);
        if (*slot != device) {
            CVDRV_LOG("Drive has been already unmounted.\n");
            vddUnlockVolume(volume);
            return STATUS_DEVICE_BUSY;
        }
        *slot = nullptr;
        extension->CryptContext->SlotEntry = nullptr;
    }
    vddTraceExtension(extension, "vdrUMount 1");
    if (live) {
        if (const NTSTATUS dismounted = vddDismountVolume(volume); !NT_SUCCESS(dismounted)) {
            CVDRV_LOG("ZwFsControlFile failed, 0x%X.\n", dismounted);
        }
    }
    cv::MountManager* manager = vddGetMountManager();
    if (extension->IsWin32NameLinked) {
        DeleteMountPoint(manager, extension->Win32NameString, extension->ntDriverNameString);
    }
    if (!extension->VolumeIdString.empty()) {
        DeleteMountPoint(manager, extension->VolumeIdString, extension->ntDriverNameString);
        extension->VolumeIdString.clear();
    }
    {
        // The read/write entry checks Mounted under the disk's mutex.
        std::lock_guard held(extension->Mutex);
        extension->IsWin32NameLinked = 0;
        extension->Mounted = 0;
    }
    vddUnlockVolume(volume);
    vddClearDiskDriver(device);
    CVDRV_LOG("Drive/volume has been unmounted successfully.\n");
    // The buffers of the disk's transfers, kept mapped for reuse while it
    // served, go back to the system with it.
    cv::mem::ReturnFreeHeapMemory();
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS vdrUMount(Request* request, Device& controlDevice, bool force, uint32_t letterCode) {
    if (request != nullptr) letterCode = request->SystemBuffer()[0];
    const NTSTATUS status = Dismount(controlDevice, force, letterCode, request ? &request->requester() : nullptr);
    if (request != nullptr) request->Complete(status, 0);
    return status;
}

}  // namespace cvdrv
