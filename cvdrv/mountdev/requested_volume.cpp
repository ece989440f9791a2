/*
 * Turns the mount manager's request records into checked values: a mount point into the link name
 * the manager keeps, a partition record into a block device path and remount flag, and a link into
 * the volume the requester may use. The record parsers read only the first record-size bytes of
 * the system buffer, and they require the record's size field to match exactly before trusting its
 * text.
 */
#include "cvdrv/mountdev/requested_volume.h"

#include <cctype>

#include "cvdrv/log/driver_log.h"
#include "platform/base/record_fields.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/text.h"

namespace cvdrv {

using namespace cv::kernel;

bool MountPointLinkName(std::u16string_view mountPoint, std::string& link, cv::MountLink& parsed) {
    std::string text;
    if (!cv::Utf16ToUtf8(mountPoint, text) || text.find('\0') != std::string::npos) return false;
    // A letter alone or followed by one separator becomes a drive link, so "c:/" gives
    // "\DosDevices\C:"; "C:\x" is not the letter form and, since it does not start with '/', it is
    // refused.
    const bool letter = text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
    if (letter && (text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/')))) {
        link =
            std::string("\\DosDevices\\") + static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))) + ":";
    } else if (!text.empty() && text.front() == '/') {
        // The normal form of "/a/b//" or "/a/b/c/.." still ends in '/': the
        // mount manager keeps folder links without it.
        link = std::filesystem::path(text).lexically_normal().string();
        while (link.size() > 1 && link.back() == '/') link.pop_back();
    } else {
        return false;
    }
    // The link is accepted only when ParseLinkName's result tests false and the link parses as
    // something other than a volume name.
    return !cv::ParseLinkName(link, &parsed) && parsed.kind != cv::MountLink::Kind::VolumeName;
}

bool ParseMountPointRecord(Request& request, size_t recordSize, std::string& link, cv::MountLink& parsed) {
    const uint8_t* input = request.SystemBuffer();
    if (input == nullptr || request.InputLength() < recordSize) return false;
    const std::span<const uint8_t> record(input, recordSize);
    constexpr cv::WideField kMountPoint{offsetof(CVMOUNTMGR_MOUNT_POINT, MountPoint), kMountPointCharacters};
    std::u16string mountPoint;
    return cv::FieldValue<uint32_t>(record, 0) == recordSize && cv::FieldText(record, kMountPoint, mountPoint) &&
           MountPointLinkName(mountPoint, link, parsed);
}

bool ParsePartitionRecord(Request& request, std::string& device, bool& remount) {
    const uint8_t* input = request.SystemBuffer();
    if (input == nullptr || request.InputLength() < sizeof(CVMOUNTMGR_PARTITION)) return false;
    const std::span<const uint8_t> record(input, sizeof(CVMOUNTMGR_PARTITION));
    std::u16string name;
    if (cv::FieldValue<uint32_t>(record, offsetof(CVMOUNTMGR_PARTITION, Size)) != sizeof(CVMOUNTMGR_PARTITION) ||
        !cv::FieldText(record, {offsetof(CVMOUNTMGR_PARTITION, Device), kMountPointCharacters}, name) ||
        !cv::Utf16ToUtf8(name, device) || device.empty() || device.front() != '/' ||
        device.find('\0') != std::string::npos) {
        return false;
    }
    // Only the value 1 asks for a remount; any other value, nonzero ones included, means none.
    remount = cv::FieldValue<uint32_t>(record, offsetof(CVMOUNTMGR_PARTITION, Remount)) == 1;
    return true;
}

NTSTATUS VolumeForRequester(const cv::MountManager& manager, const std::string& link, const Requester& requester,
                            const char* what, RequestedVolume& out) {
    const std::optional<std::string> device = manager.DeviceOfLink(link);
    std::optional<cv::VolumeInfo> info = device ? manager.Query(*device) : std::nullopt;
    // A link with no device, or a device the manager cannot query, counts as not found; after
    // that, only the owner's uid is compared with the requester's, never the groups.
    if (!info) return STATUS_OBJECT_NAME_NOT_FOUND;
    // A disk's volume is its owner's to use, as the disk is theirs to dismount.
    if (!requester.IsLocalSystem() && info->owner.uid != requester.uid) {
        CVDRV_LOG("%s of '%s': refused to uid %u\n", what, link, requester.uid);
        return STATUS_ACCESS_DENIED;
    }
    out = RequestedVolume{*device, std::move(*info)};
    return STATUS_SUCCESS;
}

}  // namespace cvdrv
