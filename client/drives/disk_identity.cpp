#include "client/drives/disk_identity.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/volumes/partition_volumes.h"
#include "platform/volumes/volume_names.h"
#include "client/mount/mount_library.h"
#include "client/partition/partition_names.h"

namespace cv::volume {
namespace {

// The file a name leads to: a volume name's partition, or the path.
std::optional<struct stat> Identity(std::string_view name) {
    const std::optional<std::string> path =
        IsVolumeGuidName(name) ? ResolveVolumePath(name) : std::optional<std::string>(name);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
    return info;
}

}  // namespace

bool SameDisk(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    const std::optional<std::string> guidA = VolumeGuidOf(a), guidB = VolumeGuidOf(b);
    if (guidA && guidB) return *guidA == *guidB;
    // A volume name and a path: one disk only when the path is a block
    // device, so the partitions are looked for only then.
    const std::optional<struct stat> plain = guidA ? Identity(b) : guidB ? Identity(a) : std::nullopt;
    if ((guidA || guidB) && (!plain || !S_ISBLK(plain->st_mode))) return false;
    const std::optional<struct stat> fileA = Identity(a), fileB = Identity(b);
    if (!fileA || !fileB) return a == b;
    if (S_ISBLK(fileA->st_mode) || S_ISBLK(fileB->st_mode)) {
        return S_ISBLK(fileA->st_mode) && S_ISBLK(fileB->st_mode) && fileA->st_rdev == fileB->st_rdev;
    }
    return fileA->st_dev == fileB->st_dev && fileA->st_ino == fileB->st_ino;
}

bool ImageNameFits(std::string_view path) {
    const std::u16string name = ToWideString("\\DosDevices\\" + std::string(path));
    return !name.empty() && name.size() < cvdrv::kMaxNameCharacters;
}

}  // namespace cv::volume
