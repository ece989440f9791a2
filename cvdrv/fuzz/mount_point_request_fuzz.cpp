// The mount point, volume, bitmap and partition requests come from any local
// user: the first byte picks the record, the rest is its bytes. Whatever
// they are, the record is refused or names a drive letter's link or an
// absolute folder in its normal form (never a volume name), a partition
// record is refused or names an absolute path without a terminator in it,
// and a volume name is refused or gives a GUID of the one shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cvdrv/mountdev/requested_volume.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/volumes/volume_names.h"

namespace {

constexpr size_t kRecordSizes[] = {sizeof(cvdrv::CVMOUNTMGR_MOUNT_POINT), sizeof(cvdrv::CVMOUNTMGR_SET_MOUNT_POINT),
                                   sizeof(cvdrv::CVMOUNTMGR_BITMAP_REQUEST)};

void CheckLink(const std::string& link, const cv::MountLink& parsed) {
    switch (parsed.kind) {
        case cv::MountLink::Kind::DriveLetter:
            if (link != std::string("\\DosDevices\\") + parsed.letter + ":" || parsed.letter < 'A' ||
                parsed.letter > 'Z') {
                std::abort();
            }
            return;
        case cv::MountLink::Kind::Folder:
            if (link.empty() || link.front() != '/' || link.find('\0') != std::string::npos ||
                std::filesystem::path(link).lexically_normal().string() != link ||
                (link.size() > 1 && link.back() == '/')) {
                std::abort();
            }
            return;
        case cv::MountLink::Kind::VolumeName: std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t recordSize = kRecordSizes[data[0] % std::size(kRecordSizes)];
    const auto request =
        cv::kernel::Request::DeviceControl(cvdrv::IOCTL_CVMOUNTMGR_GET_VOLUME_NAME, {data + 1, size - 1}, 0, {});
    std::string link;
    cv::MountLink parsed;
    if (cvdrv::ParseMountPointRecord(*request, recordSize, link, parsed)) CheckLink(link, parsed);
    std::string device;
    bool remount = false;
    if (cvdrv::ParsePartitionRecord(*request, device, remount) &&
        (device.empty() || device.front() != '/' || device.find('\0') != std::string::npos)) {
        std::abort();
    }

    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (const std::optional<std::string> guid = cv::VolumeGuidOf(text)) {
        if (guid->size() != 36 || cv::VolumeGuidOf(cv::NtVolumeName(*guid)) != guid ||
            cv::VolumeGuidOf(cv::DosVolumeName(*guid)) != guid) {
            std::abort();
        }
        for (const char c : *guid) {
            if (c != '-' && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
        }
    }
    return 0;
}
