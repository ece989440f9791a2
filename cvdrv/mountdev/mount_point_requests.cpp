// The mount manager's mount-point requests: the volume at a mount point, a
// volume mounted on a folder, a mount point removed. A user other than root
// reaches only the volumes of their own disks, mounts them only on empty
// folders of their own (MountTarget: found without following symbolic links,
// mounted through the descriptor held since the check), and removes only
// the mount points made for them.
#include <iterator>

#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/host_volumes.h"
#include "cvdrv/mountdev/mount_manager_device.h"
#include "platform/base/record_fields.h"
#include "cvdrv/mountdev/requested_volume.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/text.h"
#include "platform/volumes/volume_names.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

constexpr cv::WideField kVolumeNameField{offsetof(CVMOUNTMGR_SET_MOUNT_POINT, VolumeName), kVolumeNameCharacters};

NTSTATUS VolumeNameOf(cv::MountManager& manager, Request& request) {
    std::string link;
    cv::MountLink parsed;
    if (!ParseMountPointRecord(request, sizeof(CVMOUNTMGR_MOUNT_POINT), link, parsed)) return STATUS_INVALID_PARAMETER;
    if (request.OutputLength() < sizeof(CVMOUNTMGR_VOLUME_NAME)) return STATUS_BUFFER_TOO_SMALL;
    RequestedVolume volume;
    if (const NTSTATUS found = VolumeForRequester(manager, link, request.requester(), "Volume name", volume);
        !NT_SUCCESS(found)) {
        return found;
    }
    const std::optional<std::string> guid = cv::VolumeGuidOf(volume.info.volume_name);
    std::u16string name;
    if (!guid || !cv::Utf8ToUtf16(cv::DosVolumeName(*guid), name)) return STATUS_UNSUCCESSFUL;
    uint8_t* out = request.OutputBuffer();
    cv::PutFieldValue<uint32_t>(out, offsetof(CVMOUNTMGR_VOLUME_NAME, Size), sizeof(CVMOUNTMGR_VOLUME_NAME));
    if (!cv::PutFieldText(out, {offsetof(CVMOUNTMGR_VOLUME_NAME, VolumeName), kVolumeNameCharacters}, name)) {
        return STATUS_UNSUCCESSFUL;
    }
    request.SetInformation(sizeof(CVMOUNTMGR_VOLUME_NAME));
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS vddVolumeNameRequest(cv::MountManager& manager, Request& request) {
    const NTSTATUS status = VolumeNameOf(manager, request);
    if (!NT_SUCCESS(status)) CVDRV_LOG("Volume name request failed, 0x%08X\n", status);
    return status;
}

NTSTATUS vddSetMountPointRequest(cv::MountManager& manager, Request& request) {
    std::string link;
    cv::MountLink parsed;
    std::u16string volumeName;
    if (!ParseMountPointRecord(request, sizeof(CVMOUNTMGR_SET_MOUNT_POINT), link, parsed) ||
        parsed.kind != cv::MountLink::Kind::Folder ||
        !cv::FieldText({request.SystemBuffer(), sizeof(CVMOUNTMGR_SET_MOUNT_POINT)}, kVolumeNameField, volumeName)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::string volumeText;
    const std::optional<std::string> guid =
        cv::Utf16ToUtf8(volumeName, volumeText) ? cv::VolumeGuidOf(volumeText) : std::nullopt;
    if (!guid) return STATUS_INVALID_PARAMETER;
    RequestedVolume volume;
    if (const NTSTATUS found =
            VolumeForRequester(manager, cv::NtVolumeName(*guid), request.requester(), "Mount point", volume);
        !NT_SUCCESS(found)) {
        return found;
    }
    // The folder must be the requester's own (root may name any).
    const uint32_t requester = request.requester().uid;
    const std::error_code error = manager.CreateMountPoint(link, volume.device, requester);
    CVDRV_LOG("Mount point '%s' of '%s' for uid %u: %s\n", link, volume.device, requester,
              error ? error.message() : std::string("made"));
    return StatusFromError(error);
}

NTSTATUS vddDeleteMountPointRequest(cv::MountManager& manager, Request& request) {
    std::string link;
    cv::MountLink parsed;
    if (!ParseMountPointRecord(request, sizeof(CVMOUNTMGR_MOUNT_POINT), link, parsed)) return STATUS_INVALID_PARAMETER;
    const std::optional<std::string> device = manager.DeviceOfLink(link);
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    const uint32_t requester = request.requester().uid;
    const std::error_code error = manager.DeleteMountPoint(link, *device, requester);
    CVDRV_LOG("Mount point '%s' of '%s' removed for uid %u: %s\n", link, *device, requester,
              error ? error.message() : std::string("done"));
    return StatusFromError(error);
}

}  // namespace cvdrv
