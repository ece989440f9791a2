// What the facade tells about the mounted disks: the list with sizes and
// labels, whether an image is mounted, and the mount point of each slot.
#include <sys/stat.h>

#include "platform/base/win32_errors.h"
#include "platform/volumes/drive_letter_set.h"
#include "client/drives/disk_identity.h"
#include "client/drives/virtual_driver.h"
#include "volume/helpers/disk_info.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "client/mount/disk_description.h"
#include "client/mount/mount_library.h"
#include "client/mount/volume_mount_points.h"
#include "client/partition/partition_names.h"
#include "volume/settings/settings_store.h"

namespace cv::volume {
namespace {

// Shown when the volume reports no label or its information cannot be read.
constexpr const char* kNoLabel = "(No label)";
// Labels are cut to this many chars of the string by substr. Shorter labels are kept whole.
constexpr size_t kLabelCharacters = 11;

// The header length of the slot's disk, from the driver's description.
uint32_t HeaderLengthOf(int slot) {
    DiskDescription description;
    // 0 when the driver cannot describe the slot. CompressToSparse treats a header length of 0 as
    // a failure and stops.
    return QueryDiskDescription(slot, description) == win32::kSuccess ? description.headerLength : 0;
}

// The room the image file takes on its own disk (its allocated blocks),
// else its length; 0 when neither can be had.
uint64_t AllocatedSize(const std::string& path) {
    struct stat info {};
    // st_blocks counts 512-byte units, so a sparse image reports only what it occupies. For
    // example, 2048 blocks give 1 MiB however long the file is.
    if (::stat(path.c_str(), &info) == 0) return uint64_t(info.st_blocks) * 512;
    // Only reached when stat fails. A size of 0 is returned as it is and only logged.
    const uint64_t size = GetFileSizeByName(path);
    if (size == 0) CV_LOG(ProgramLogger(), "Failed to get file size for <%s>!\n", path.c_str());
    return size;
}

// What an occupied slot holds and where. A disk whose image the driver does
// not name is another user's: not ours to describe.
bool DescribeSlot(int slot, MountPoint& point, CVMountInfo& info) {
    // An unreadable slot and a slot whose image name is empty both give false, and the caller
    // treats them alike.
    if (CVGetMountInfo(slot, &info) != kMountOk || info.imageName[0] == '\0') return false;
    // Only info.kind 2 passes the driver's mount point. For any other kind the point is set from
    // the slot alone.
    point.Set(slot, info.kind == 2 ? info.mountPoint : nullptr);
    return true;
}

}  // namespace

// The bound is checked before the map is asked, so a slot at or past kDriverSlots is never
// reported as in the map.
bool IsSlotInMap(int slot, uint64_t map) { return slot < kDriverSlots && SlotInMountMap(map, slot); }

int GetSlotMountPoint(MountPoint* out, int slot) {
    uint64_t map = 0;
    // A failure to read the map returns the library's own error rather than kMountNotOurDisk.
    if (const int error = CVGetCvdrvMountMap(&map); error != kMountOk) return error;
    CVMountInfo info{};
    // A null out, a slot not in the map, or a slot not described all give kMountNotOurDisk. The
    // filled info is discarded.
    return out != nullptr && IsSlotInMap(slot, map) && DescribeSlot(slot, *out, info) ? kMountOk : kMountNotOurDisk;
}

std::string GetSlotMountPointName(int slot) {
    MountPoint point;
    // Empty whenever GetSlotMountPoint fails, so callers cannot tell an empty slot from an
    // unreadable one.
    return GetSlotMountPoint(&point, slot) == kMountOk ? std::string(point.Text()) : std::string();
}

std::array<std::string, 64> GetMountPointNames() {
    std::array<std::string, 64> names;
    uint64_t map = 0;
    // With the map unreadable, every name stays empty.
    if (CVGetCvdrvMountMap(&map) != kMountOk) return names;
    for (int slot = 0; slot < kDriverSlots; ++slot) {
        // Names are stored at their slot's index, so the gaps between mounted slots stay empty
        // strings.
        if (IsSlotInMap(slot, map)) names[slot] = GetSlotMountPointName(slot);
    }
    return names;
}

// A slot not ours only has Mounted cleared. A record for an image it did not know is rebuilt with
// the password key mode and empty key file and token object, because the driver's info holds none
// of these.
bool CVirtualDriver::RefreshSlot(int slot, uint64_t map, VirtualDrive& drive) {
    MountPoint point;
    CVMountInfo info{};
    if (!IsSlotInMap(slot, map) || !DescribeSlot(slot, point, info)) {
        drive.Mounted = 0;
        return false;
    }
    CV_LOG(ProgramLogger(), "%s: %s\n", point.Text(), info.imageName);
    if (!drive.Mounted || drive.ImagePath != info.imageName) {
        CV_LOG(ProgramLogger(), "We didn't know about this image\n");
        drive = VirtualDrive{};
        drive.Slot = slot;
        drive.KeyMode = kKeyModePassword;
        drive.Mounted = 1;
    }
    drive.ReadOnly = info.readOnly;
    // Partitions named by volume GUID get the translated display name. Images keep an earlier
    // display name, or else take their path at the end.
    if (IsVolumeGuidName(info.imageName)) drive.DisplayName = ProgramTextMap().Get("STR_PART_DISPLAYNAME");
    drive.MountFolder = point.Text();
    drive.ImagePath = info.imageName;
    if (drive.DisplayName.empty()) drive.DisplayName = drive.ImagePath;
    return true;
}

std::vector<VirtualDrive> CVirtualDriver::GetMountedImages() {
    CV_LOG(ProgramLogger(), "VirtualDriver is getting mounted images:\n");
    // Images count as temporary only while the temporary disk is on and not an old one.
    const bool temporary = GetTemp() && !GetTempOldDisk();
    const std::string temporaryFile = GetTempFileName();
    std::vector<VirtualDrive> mounted;
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) != kMountOk) return mounted;
    // The map is read before lock_ is taken. drives_ is then updated slot by slot under it.
    std::lock_guard held(lock_);
    for (int slot = 0; slot < kDriverSlots; ++slot) {
        VirtualDrive& drive = drives_[slot];
        // An unreadable slot is passed by: the others are still listed.
        if (!RefreshSlot(slot, map, drive)) continue;
        drive.Temporary = temporary && IsSamePath(drive.ImagePath, temporaryFile) ? 1 : 0;
        // Fills sizes, label and header length into drives_ before the copy is pushed.
        GetImageInfo(slot, &drive);
        mounted.push_back(drive);
    }
    CV_LOG(ProgramLogger(), "Mounted images received\n");
    return mounted;
}

bool CVirtualDriver::IsImageMounted(const char* path) {
    if (path == nullptr) return false;
    // Compared with SameDisk rather than as strings, so another path to the same file or partition
    // still counts as mounted.
    for (const VirtualDrive& drive : GetMountedImages()) {
        if (SameDisk(drive.ImagePath, path)) return true;
    }
    return false;
}

int CVirtualDriver::GetImageInfo(int slot, VirtualDrive* record) {
    if (record == nullptr || slot < 0 || slot >= kDriverSlots) return kDriveInvalidParameter;
    MountPoint point;
    point.Parse(record->MountFolder.c_str());
    // With no folder recorded, a letter slot falls back to its own letter. A folder slot keeps an
    // empty point.
    if (point.IsEmpty() && slot < kLetterSlots) point.Set(slot, nullptr);
    const std::string root = MountPointPath(point);
    uint64_t used = 0;
    // The used byte count is not kept; only free and total bytes go into the record.
    GetDiskSpace(used, record->FreeBytes, record->TotalBytes, root);
    VolumeInformation information;
    const bool described = GetVolumeInformation(point.Text(), information) == win32::kSuccess;
    record->VolumeLabel =
        described && !information.label.empty() ? information.label.substr(0, kLabelCharacters) : std::string(kNoLabel);
    // A partition's size is its volume's total bytes. An image's size is the room its file
    // occupies on its own disk.
    record->ImageFileSize = IsVolumeGuidName(record->ImagePath) ? record->TotalBytes : AllocatedSize(record->ImagePath);
    record->HeaderLength = HeaderLengthOf(slot);
    CV_LOG(ProgramLogger(), "GetImageInfo: drive: %s:, Image<%s>, keymode=0x%X, KeyFile<%s>, Object<%s>\n",
           point.Text(), record->ImagePath.c_str(), record->KeyMode, record->KeyFile.c_str(),
           record->TokenObject.c_str());
    return kDriveOk;
}

}  // namespace cv::volume
