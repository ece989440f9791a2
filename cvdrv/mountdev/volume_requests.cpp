// The mount manager's volume requests: what file system and label a volume
// has, and the lock of an NTFS volume with its cluster bitmap (what a disk
// image needs to know to give back the room of the clusters its file system
// does not use). Only root and the disk's owner may ask.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_manager_device.h"
#include "platform/base/record_fields.h"
#include "cvdrv/mountdev/requested_volume.h"
#include "cvdrv/mountdev/volume_locks.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/text.h"
#include "platform/mountmgr/file_system_mount.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// The file system's name as the programs show it.
std::string FileSystemName(const cv::FileSystemDetails& details) {
    // Maps the probed type to the name the programs show: "vfat" becomes "FAT32" only when its
    // version is "FAT32" and "FAT" otherwise, and any other type, such as "ext4", passes through
    // as the probe named it.
    if (details.type == "ntfs") return "NTFS";
    if (details.type == "exfat") return "exFAT";
    if (details.type == "vfat") return details.version == "FAT32" ? "FAT32" : "FAT";
    return details.type;
}

// `handle`(volume) for the volume of a request whose record starts with a
// mount point, once the requester may use it.
template <class Handle>
NTSTATUS OnRequestedVolume(cv::MountManager& manager, Request& request, size_t recordSize, const char* what,
                           Handle handle) {
    // The record's mount point is parsed first, so a malformed record fails with
    // STATUS_INVALID_PARAMETER before any volume is looked up. A failure from VolumeForRequester
    // is returned unchanged, and `handle` runs only on success, its status becoming the request's.
    std::string link;
    cv::MountLink parsed;
    if (!ParseMountPointRecord(request, recordSize, link, parsed)) return STATUS_INVALID_PARAMETER;
    RequestedVolume volume;
    const NTSTATUS found = VolumeForRequester(manager, link, request.requester(), what, volume);
    return NT_SUCCESS(found) ? handle(volume) : found;
}

// Locks the volume and opens its NTFS volume from the unmounted device.
NTSTATUS LockAndOpen(cv::MountManager& manager, const RequestedVolume& volume,
                     std::unique_ptr<cv::NtfsBitmap>& bitmap) {
    // The lock comes first so the file system is unmounted before its bitmap is read; any failure
    // after it unlocks again, so a failed request never leaves the volume unmounted. The bitmap is
    // opened through the descriptor OpenDevice gave: descriptor 7, say, is named
    // "/proc/self/fd/7".
    if (const std::error_code locked = manager.Lock(volume.device)) return StatusFromError(locked);
    cv::UniqueFd device;
    std::error_code error = manager.OpenDevice(volume.device, device);
    if (!error) error = cv::NtfsBitmap::Open("/proc/self/fd/" + std::to_string(device.get()), bitmap);
    if (!error) return STATUS_SUCCESS;
    CVDRV_LOG("Bitmap of '%s' cannot be read: %s\n", volume.device, error.message());
    manager.Unlock(volume.device);
    return StatusFromError(error);
}

}  // namespace

NTSTATUS vddQueryVolumeRequest(cv::MountManager& manager, Request& request) {
    const auto query = [&](const RequestedVolume& volume) -> NTSTATUS {
        if (request.OutputLength() < sizeof(CVMOUNTMGR_VOLUME_INFO)) return STATUS_BUFFER_TOO_SMALL;
        cv::UniqueFd device;
        if (const std::error_code error = manager.OpenDevice(volume.device, device)) return StatusFromError(error);
        const cv::FileSystemDetails details =
            cv::ProbeFileSystemDetails("/proc/self/fd/" + std::to_string(device.get()));
        std::u16string fileSystem, label;
        cv::Utf8ToUtf16(FileSystemName(details), fileSystem);
        cv::Utf8ToUtf16(details.label, label);
        uint8_t* out = request.OutputBuffer();
        // Zeroing the whole record first leaves every string terminated and makes a field with
        // nothing written read as empty.
        std::fill_n(out, sizeof(CVMOUNTMGR_VOLUME_INFO), 0);
        cv::PutFieldValue<uint32_t>(out, offsetof(CVMOUNTMGR_VOLUME_INFO, Size), sizeof(CVMOUNTMGR_VOLUME_INFO));
        constexpr size_t kFileSystemCharacters = std::size(CVMOUNTMGR_VOLUME_INFO{}.FileSystem);
        cv::PutFieldText(out, {offsetof(CVMOUNTMGR_VOLUME_INFO, FileSystem), kFileSystemCharacters}, fileSystem);
        constexpr size_t kLabelCharacters = std::size(CVMOUNTMGR_VOLUME_INFO{}.Label);
        // Label holds 33 characters: at most 32 are written, so the last stays the terminator from
        // the zero fill; a 40-character label loses its last 8.
        cv::PutFieldText(out, {offsetof(CVMOUNTMGR_VOLUME_INFO, Label), kLabelCharacters},
                         std::u16string_view(label).substr(0, kLabelCharacters - 1));
        cv::PutFieldValue<uint32_t>(out, offsetof(CVMOUNTMGR_VOLUME_INFO, ReadOnly), volume.info.read_only ? 1 : 0);
        request.SetInformation(sizeof(CVMOUNTMGR_VOLUME_INFO));
        return STATUS_SUCCESS;
    };
    return OnRequestedVolume(manager, request, sizeof(CVMOUNTMGR_MOUNT_POINT), "Query", query);
}

NTSTATUS vddLockVolumeRequest(cv::MountManager& manager, Request& request) {
    const auto lock = [&](const RequestedVolume& volume) -> NTSTATUS {
        if (request.OutputLength() < sizeof(CVMOUNTMGR_VOLUME_LOCK)) return STATUS_BUFFER_TOO_SMALL;
        if (volume.info.file_system != "ntfs") return STATUS_UNRECOGNIZED_VOLUME;
        VolumeLocks& locks = VolumeLocks::Instance();
        // Reserve claims the volume for this handle before the mount manager is touched, so a
        // second handle asking meanwhile gets STATUS_DEVICE_BUSY instead of unmounting it again. A
        // failed lock releases the reservation below, so the volume may be locked later.
        if (!locks.Reserve(volume.device, request.fileObject())) return STATUS_DEVICE_BUSY;
        std::unique_ptr<cv::NtfsBitmap> bitmap;
        const NTSTATUS status = LockAndOpen(manager, volume, bitmap);
        CVDRV_LOG("Lock of '%s' for uid %u: 0x%08X\n", volume.device, request.requester().uid, status);
        if (!NT_SUCCESS(status)) {
            locks.Release(volume.device, request.fileObject());
            return status;
        }
        // Built before the move below, which leaves `bitmap` empty; from then on the bitmap lives
        // in VolumeLocks for this handle's bitmap requests.
        const CVMOUNTMGR_VOLUME_LOCK result{sizeof(CVMOUNTMGR_VOLUME_LOCK), bitmap->cluster_size(), bitmap->clusters()};
        locks.Fill(volume.device, request.fileObject(), std::move(bitmap));
        std::memcpy(request.OutputBuffer(), &result, sizeof result);
        request.SetInformation(sizeof result);
        return STATUS_SUCCESS;
    };
    return OnRequestedVolume(manager, request, sizeof(CVMOUNTMGR_MOUNT_POINT), "Lock", lock);
}

NTSTATUS vddVolumeBitmapRequest(cv::MountManager& manager, Request& request) {
    const auto bitmap = [&](const RequestedVolume& volume) -> NTSTATUS {
        if (request.OutputLength() < sizeof(CVMOUNTMGR_VOLUME_BITMAP)) return STATUS_BUFFER_TOO_SMALL;
        const std::shared_ptr<const cv::NtfsBitmap> bitmap =
            VolumeLocks::Instance().Bitmap(volume.device, request.fileObject());
        if (!bitmap) return STATUS_INVALID_PARAMETER;  // the handle holds no lock of it
        // Rounding down to a multiple of 8 makes the copy start on a whole byte: cluster 13
        // becomes 8, read from byte 1.
        const uint64_t starting = cv::FieldValue<uint64_t>({request.SystemBuffer(), request.InputLength()},
                                                           offsetof(CVMOUNTMGR_BITMAP_REQUEST, StartingCluster)) &
                                  ~uint64_t{7};
        if (starting >= bitmap->clusters()) return STATUS_INVALID_PARAMETER;
        const uint64_t firstByte = starting / 8;
        // OutputLength was checked above to hold the header, so this cannot wrap; the bytes copied
        // are the smaller of this room and what remains from firstByte.
        const size_t room = request.OutputLength() - sizeof(CVMOUNTMGR_VOLUME_BITMAP);
        const size_t length = static_cast<size_t>(std::min<uint64_t>(room, bitmap->bytes() - firstByte));
        const CVMOUNTMGR_VOLUME_BITMAP head{starting, bitmap->clusters() - starting};
        uint8_t* out = request.OutputBuffer();
        if (const std::error_code error = bitmap->Read(firstByte, {out + sizeof head, length})) {
            CVDRV_LOG("Bitmap of '%s' not read: %s\n", volume.device, error.message());
            return StatusFromError(error);
        }
        std::memcpy(out, &head, sizeof head);
        request.SetInformation(sizeof head + length);
        // With a 1000-cluster volume and a 125-byte bitmap, cluster 8 asked with 100 bytes of room
        // copies bytes 1 to 100 and answers STATUS_BUFFER_OVERFLOW, since 101 < 125; the caller
        // asks again from cluster 808.
        return firstByte + length < bitmap->bytes() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    };
    return OnRequestedVolume(manager, request, sizeof(CVMOUNTMGR_BITMAP_REQUEST), "Bitmap", bitmap);
}

NTSTATUS vddUnlockVolumeRequest(cv::MountManager& manager, Request& request) {
    const auto unlock = [&](const RequestedVolume& volume) -> NTSTATUS {
        // Release runs first: a handle holding no lock of this volume is refused and the mount
        // manager is left alone, so no handle can remount a volume another handle locked.
        if (!VolumeLocks::Instance().Release(volume.device, request.fileObject())) return STATUS_INVALID_PARAMETER;
        return StatusFromError(manager.Unlock(volume.device));
    };
    return OnRequestedVolume(manager, request, sizeof(CVMOUNTMGR_MOUNT_POINT), "Unlock", unlock);
}

void vddReleaseVolumeLocks(const void* handle) {
    cv::MountManager* manager = vddGetMountManager();
    // Runs as a handle closes: every lock it held is dropped from VolumeLocks, and its volumes are
    // unlocked only when a mount manager is there; without one the locks still end.
    for (const std::string& device : VolumeLocks::Instance().ReleaseAll(handle)) {
        // A volume dismounted meanwhile is gone: nothing to mount again.
        if (manager != nullptr) manager->Unlock(device);
    }
}

}  // namespace cvdrv
