// Mounting an image or a partition: the disk device, the service's disk, the
// exported file and the drive-letter link.
#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/disk_shares.h"
#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/trace_extension.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_points.h"
#include "cvdrv/requester_access.h"
#include "platform/base/record_fields.h"
#include "platform/base/text.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

constexpr uint32_t kPartitionAlignment = 511;

// A name field up to its terminator or the field's end; the request's
// length was checked on arrival.
std::u16string NameAt(const uint8_t* record, size_t offset, size_t characters) {
    std::u16string name;
    cv::FieldText({record, offset + 2 * characters}, {offset, characters}, name);
    return name;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The service's disk is open: geometry from its size, then the disk becomes
// reachable as a file.
NTSTATUS CompleteDiskSetup(Device& device, CVDRV_EXTENSION& extension, uint64_t handle) {
    auto info = std::make_unique<KDISK_DISK_INFO>();
    const void* service = nullptr;
    if (const KDISK_STATUS result = KDisk_QueryInfo(handle, *info, &service); result != KDISK_SUCCESS) {
        CVDRV_LOG("KDisk_QueryInfo failed, %u\n", result);
        KDisk_Unmount(handle);
        return STATUS_UNSUCCESSFUL;
    }
    CVDRV_DISK_CONTEXT& context = *extension.CryptContext;
    {
        std::lock_guard held(extension.Mutex);
        context.ServiceHandle = handle;
        context.ServiceConnection = service;
        context.VolumeSize = info->VolumeSize;
        context.Cylinders = static_cast<uint32_t>(info->VolumeSize / 512 / 32 / 2);
        context.PartitionType = 0;
        extension.Mounted = 1;
    }
    return ExportDiskFile(device, info->VolumeSize, extension.ReadOnly != 0);
}

// What the requester learns of a refused image mount. A service that is not
// there, does not answer, or has no cipher to try the key with refused
// nothing: that is no wrong key. A damaged image, or one whose record cannot
// be written, is told apart so that the program can offer a read-only mount.
NTSTATUS ImageMountStatus(KDISK_STATUS result) {
    switch (result) {
        case KDISK_CALL_FAILED:
        case KDISK_CANNOT_DECRYPT: return STATUS_UNSUCCESSFUL;
        case KDISK_IMAGE_DAMAGED: return STATUS_FILE_CORRUPT_ERROR;
        case KDISK_NO_ROOM_FOR_RECORD: return STATUS_DISK_FULL;
        case KDISK_HEADER_CUT: return STATUS_INVALID_DEVICE_REQUEST;  // no image (any more): not a wrong key
        default: return STATUS_CRC_ERROR;
    }
}

NTSTATUS CvdrvInitializeDiskImage(Device& device, CVDRV_EXTENSION& extension, const uint8_t* record,
                                  const Requester& requester) {
    const auto keyLength = cv::FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_IMAGE, KeyLength));
    const auto processId = cv::FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_IMAGE, ProcessId));
    uint64_t handle = 0;
    const KDISK_STATUS result =
        KDisk_MountImage(extension.CryptContext->FileName, processId, record + offsetof(CVDRV_MOUNT_IMAGE, Key),
                         keyLength, extension.ReadOnly != 0, handle, requester);
    if (result != KDISK_SUCCESS) {
        CVDRV_LOG("KDisk_MountImage failed, %u\n", result);
        return ImageMountStatus(result);
    }
    return CompleteDiskSetup(device, extension, handle);
}

NTSTATUS CvdrvInitializeDiskVolume(Device& device, CVDRV_EXTENSION& extension, const uint8_t* record,
                                   const Requester& requester) {
    const auto* volume = reinterpret_cast<const CVDRV_MOUNT_VOLUME*>(record);
    const auto bytesPerSector = cv::FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_VOLUME, BytesPerSector));
    uint64_t handle = 0;
    const KDISK_STATUS result =
        KDisk_MountPartition(extension.CryptContext->FileName, volume->HashAlgorithm, volume->DataAlgorithm,
                             volume->ScramblerIv, sizeof(volume->ScramblerIv), volume->MasterKey,
                             sizeof(volume->MasterKey), bytesPerSector, extension.ReadOnly != 0, handle, requester);
    if (result != KDISK_SUCCESS) {
        CVDRV_LOG("KDisk_MountPartition failed, %u\n", result);
        return STATUS_UNSUCCESSFUL;
    }
    return CompleteDiskSetup(device, extension, handle);
}

// Announces the volume and makes sure the requested letter is linked to it.
// The letter comes from the mount request alone: whatever link names arrived
// meanwhile, the disk ends up on its own slot's letter.
NTSTATUS LinkDriveLetter(Device& device, CVDRV_EXTENSION& extension, bool image, uint32_t letterCode) {
    const std::u16string requested = DriveLetterLink(letterCode);
    cv::MountManager* manager = vddGetMountManager();
    if (manager == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = NotifyVolumeArrival(manager, device, extension.ReadOnly != 0);
    if (!NT_SUCCESS(status)) return status;
    if (!image) {
        CVDRV_LOG("vdrMountVolume: device->volumeName = '%S', name = '%S'\n", extension.Win32NameString, requested);
    }
    if (extension.IsWin32NameLinked) {
        if (EqualIgnoringCase(extension.Win32NameString, requested)) {
            CVDRV_LOG(image ? "vdrMountImage: oldName is already linked and names match\n"
                            : "vdrMountVolume: oldName is already linked and names do not match\n");
        } else {
            CVDRV_LOG(image ? "vdrMountImage: oldName is already linked and names do not match\n"
                            : "vdrMountVolume: oldName is already linked and names do not match\n");
            status = DeleteMountPoint(manager, extension.Win32NameString, extension.ntDriverNameString);
            if (!NT_SUCCESS(status)) return status;
            extension.IsWin32NameLinked = 0;
            extension.Win32NameString = requested;  // the disk belongs on the letter asked for
        }
    }
    if (!extension.IsWin32NameLinked) {
        status = CreateMountPoint(manager, extension.Win32NameString, extension.ntDriverNameString,
                                  extension.CryptContext->OwnerUid);
        if (!NT_SUCCESS(status)) return status;
        extension.IsWin32NameLinked = 1;
    }
    return STATUS_SUCCESS;
}

// Steps common to both mounts once the letter's slot is known to be free;
// runs with the control mutex held and releases it.
template <class ServiceSetup>
NTSTATUS CreateAndMount(Device& controlDevice, CVDRV_EXTENSION& control, uint32_t letterCode, bool readOnly,
                        uint32_t alignment, std::u16string fileName, bool image, const Requester& owner,
                        ServiceSetup setup) {
    // Asked again now: the user's other mounts queued with it may have come first.
    if (!MountWithinShare(*control.SlotTable, owner, letterCode)) {
        control.Mutex.Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Device* device = nullptr;
    std::u16string name;
    const NTSTATUS created = CvdrvInitializeDiskDevice(controlDevice, letterCode, alignment, readOnly, device, name);
    if (!NT_SUCCESS(created)) {
        CVDRV_LOG("CvdrvInitializeDiskDevice failed, 0x%X.\n", created);
        control.Mutex.Release();
        return created;
    }
    auto& extension = *device->ExtensionAs<CVDRV_EXTENSION>();
    extension.ntDriverNameString = name;
    Device** slot = SlotOfLetter(control, letterCode);
    *slot = device;
    extension.CryptContext->SlotEntry = slot;
    extension.CryptContext->OwnerUid = owner.uid;
    extension.CryptContext->OwnerGid = owner.gid;
    control.Mutex.Release();

    extension.CryptContext->FileName = std::move(fileName);
    extension.CryptContext->MediaRemoval = image ? 1 : 0;
    extension.Mounted = 0;
    NTSTATUS status = setup(*device, extension);
    if (NT_SUCCESS(status)) status = LinkDriveLetter(*device, extension, image, letterCode);
    if (!NT_SUCCESS(status)) {
        // Only the slot is freed under the mutex: the teardown calls the
        // service and the mount manager, and other users' control codes must
        // not wait behind it (mounts and dismounts run one at a time anyway).
        {
            std::lock_guard held(control.Mutex);
            if (*slot == device) *slot = nullptr;
            extension.CryptContext->SlotEntry = nullptr;
        }
        vddClearDiskDriver(device);
    }
    return status;
}

}  // namespace

void vdrMountImage(Device& controlDevice, Request& request) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    const uint8_t* record = request.SystemBuffer();
    const auto letterCode = cv::FieldValue<uint16_t>(record, offsetof(CVDRV_MOUNT_IMAGE, LetterCode));
    const auto readOnly = cv::FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_IMAGE, ReadOnly));
    const std::u16string image = NameAt(record, offsetof(CVDRV_MOUNT_IMAGE, ImageFileName), kMaxNameCharacters);
    const std::u16string folder = NameAt(record, offsetof(CVDRV_MOUNT_IMAGE, FolderName), kMaxNameCharacters);
    CVDRV_LOG("Image mount request: image filename '%S', folder name '%S', drive letter '%C'.\n", image, folder,
              letterCode);
    control.Mutex.Wait(Timeout::Infinite());
    if (*SlotOfLetter(control, letterCode) != nullptr) {
        control.Mutex.Release();
        request.Complete(STATUS_VOLUME_DISMOUNTED, 0);
        return;
    }
    // The service opens the image as the requester; here only its process
    // must still be there.
    const auto processId = cv::FieldValue<uint64_t>(record, offsetof(CVDRV_MOUNT_IMAGE, ProcessId));
    if (!RequesterProcessExists(static_cast<uint32_t>(processId))) {
        CVDRV_LOG("ImpersonateThread failed, 0x%X.\n", STATUS_INVALID_CID);
        control.Mutex.Release();
        request.Complete(STATUS_INVALID_CID, 0);
        return;
    }
    const Requester& requester = request.requester();
    const NTSTATUS status = CreateAndMount(controlDevice, control, letterCode, (readOnly & 0xFF) != 0, 0, image, true,
                                           requester, [record, &requester](Device& device, CVDRV_EXTENSION& extension) {
                                               vddTraceExtension(&extension, "before CvdrvInitializeDiskImage");
                                               const NTSTATUS result =
                                                   CvdrvInitializeDiskImage(device, extension, record, requester);
                                               vddTraceExtension(&extension, "after CvdrvInitializeDiskImage");
                                               return result;
                                           });
    if (NT_SUCCESS(status)) CVDRV_LOG("Image was mounted successfully.\n");
    request.Complete(status, 0);
}

void vdrMountVolume(Device& controlDevice, Request& request) {
    auto& control = *controlDevice.ExtensionAs<CVDRV_EXTENSION>();
    const uint8_t* record = request.SystemBuffer();
    const auto letterCode = cv::FieldValue<uint16_t>(record, offsetof(CVDRV_MOUNT_VOLUME, LetterCode));
    const auto readOnly = cv::FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_VOLUME, ReadOnly));
    const std::u16string volume = NameAt(record, offsetof(CVDRV_MOUNT_VOLUME, VolumeName),
                                         (request.InputLength() - offsetof(CVDRV_MOUNT_VOLUME, VolumeName)) / 2);
    CVDRV_LOG("Mount volume request: volume '%S', scramble=%d drive '%C'.\n", volume, 0, letterCode);
    control.Mutex.Wait(Timeout::Infinite());
    if (*SlotOfLetter(control, letterCode) != nullptr) {
        control.Mutex.Release();
        request.Complete(STATUS_VOLUME_DISMOUNTED, 0);
        return;
    }
    const Requester& requester = request.requester();
    const NTSTATUS status =
        CreateAndMount(controlDevice, control, letterCode, (readOnly & 0xFF) != 0, kPartitionAlignment, volume, false,
                       requester, [record, &requester](Device& device, CVDRV_EXTENSION& extension) {
                           const NTSTATUS result = CvdrvInitializeDiskVolume(device, extension, record, requester);
                           if (!NT_SUCCESS(result)) CVDRV_LOG("CvdrvInitializeDiskVolume failed, 0x%X.\n", result);
                           return result;
                       });
    if (NT_SUCCESS(status)) CVDRV_LOG("Volume was mounted successfully.\n");
    request.Complete(status, 0);
}

}  // namespace cvdrv
