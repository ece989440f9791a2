/*
 * Carries the driver's own calls to the mount manager and its operations on a linked volume,
 * turning UTF-16 names into UTF-8 and the manager's error codes into NTSTATUS through
 * StatusFromError. A VolumeHandle from vddOpenVolume carries the device name into the later calls
 * and records whether vddLockVolume succeeded, so vddUnlockVolume unlocks only what this handle
 * locked. Flushes go through RunWhileRoadMoves, so a disk whose requests stop being answered
 * cannot hold the caller.
 */
#include "cvdrv/mountdev/mount_points.h"

#include "cvdrv/driver.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/link_listener.h"
#include "platform/base/text.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// One of the mount manager's operations on the volume's device.
NTSTATUS OnVolume(std::error_code (cv::MountManager::*operation)(const std::string&), const VolumeHandle& volume) {
    // The manager is looked up on each call; when there is none, every operation reports
    // STATUS_INVALID_DEVICE_REQUEST without touching the device.
    cv::MountManager* manager = vddGetMountManager();
    return manager ? StatusFromError((manager->*operation)(volume.device)) : STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

NTSTATUS NotifyVolumeArrival(cv::MountManager* manager, Device& device, bool readOnly) {
    CVDRV_LOG("Arrival device notification '%S'\n", device.name());
    auto* extension = DiskExtensionOf(&device);
    std::string name;
    if (manager == nullptr || extension == nullptr || !cv::Utf16ToUtf8(device.name(), name)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The crypt context owns the listener through a shared pointer; the mount manager receives
    // only a raw pointer, which owns nothing.
    extension->CryptContext->LinkListener = std::make_shared<DiskLinkListener>(device);
    const cv::VolumeOwner owner{extension->CryptContext->OwnerUid, extension->CryptContext->OwnerGid};
    const NTSTATUS status = StatusFromError(manager->VolumeArrival(name, DiskFilePath(device.name()), readOnly,
                                                                   extension->CryptContext->LinkListener.get(), owner));
    // The kernel reports a file system that could not write its journal
    // replay as an I/O error; the disk's road knows when the cause was a full
    // file system beneath the image.
    const std::shared_ptr<const RoadProgress> road = DiskRoadProgress(name);
    // Only an I/O error becomes STATUS_DISK_FULL, and only when at least one of the disk's
    // requests was answered as full; any other status passes through unchanged.
    if (status == STATUS_IO_DEVICE_ERROR && road && road->full.load() != 0) {
        CVDRV_LOG("The file system on '%S' did not mount: the file system beneath its image is full\n", device.name());
        return STATUS_DISK_FULL;
    }
    return status;
}

NTSTATUS CreateMountPoint(cv::MountManager* manager, std::u16string_view link, std::u16string_view device,
                          uint32_t requester) {
    CVDRV_LOG("CreateMountPoint '%S' to '%S'\n", link, device);
    std::string linkName, deviceName;
    if (manager == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    if (!cv::Utf16ToUtf8(link, linkName) || !cv::Utf16ToUtf8(device, deviceName)) return STATUS_INVALID_PARAMETER;
    const std::error_code error = manager->CreateMountPoint(linkName, deviceName, requester);
    if (error) CVDRV_LOG("CreateMountPoint failed, %s\n", error.message());
    return StatusFromError(error);
}

NTSTATUS DeleteMountPoint(cv::MountManager* manager, std::u16string_view link, std::u16string_view device) {
    CVDRV_LOG("DeleteMountPoint '%S' to '%S'\n", link, device);
    std::string linkName, deviceName;
    if (manager == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    if (!cv::Utf16ToUtf8(link, linkName) || !cv::Utf16ToUtf8(device, deviceName)) return STATUS_INVALID_PARAMETER;
    return StatusFromError(manager->DeleteMountPoint(linkName, deviceName));
}

NTSTATUS vddOpenVolume(VolumeHandle& out, std::u16string_view name) {
    cv::MountManager* manager = vddGetMountManager();
    std::string linkName;
    if (manager == nullptr || !cv::Utf16ToUtf8(name, linkName)) return STATUS_OBJECT_NAME_NOT_FOUND;
    const std::optional<std::string> device = manager->DeviceOfLink(linkName);
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    // A fresh handle is never locked: the lock state belongs to the handle, not to the device.
    out = VolumeHandle{*device, false};
    return STATUS_SUCCESS;
}

NTSTATUS vddFlushVolume(const VolumeHandle& volume, std::chrono::milliseconds stallLimit) {
    // The volume is captured by copy because, after a timeout, the flush keeps running on its own
    // thread past the lifetime of the caller's handle.
    const NTSTATUS status = RunWhileRoadMoves([volume] { return OnVolume(&cv::MountManager::Flush, volume); },
                                              DiskRoadProgress(volume.device), stallLimit);
    if (status == STATUS_IO_TIMEOUT) CVDRV_LOG("Flush of '%s' gave up: its road stood still\n", volume.device);
    return status;
}

NTSTATUS vddLockVolume(VolumeHandle& volume) {
    const NTSTATUS status = OnVolume(&cv::MountManager::Lock, volume);
    // Set from this attempt alone, so a failed lock also leaves the handle unlocked.
    volume.locked = NT_SUCCESS(status);
    return status;
}

NTSTATUS vddDismountVolume(const VolumeHandle& volume) { return OnVolume(&cv::MountManager::Dismount, volume); }

NTSTATUS vddUnlockVolume(VolumeHandle& volume) {
    cv::MountManager* manager = vddGetMountManager();
    if (!volume.locked || manager == nullptr) return STATUS_SUCCESS;
    // Cleared before the unlock is tried, so even when Unlock fails, a second call returns
    // STATUS_SUCCESS without calling the manager again.
    volume.locked = false;
    return StatusFromError(manager->Unlock(volume.device));
}

}  // namespace cvdrv
