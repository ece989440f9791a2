// The facade's object and its dismounts.
#include "client/drives/virtual_driver.h"

#include "platform/volumes/drive_letter_set.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"
#include "client/partition/partition_names.h"

namespace cv::volume {

// The table is sized to kDriverSlots, so any slot that passes the range checks indexes a record.
CVirtualDriver::CVirtualDriver() : drives_(kDriverSlots) {}

CVirtualDriver::~CVirtualDriver() = default;

// The function-local static is built on the first call; C++ makes that construction thread-safe.
CVirtualDriver& VirtualDriver() {
    static CVirtualDriver driver;
    return driver;
}

void CVirtualDriver::SetUnmountQuestion(UnmountQuestion* question) {
    std::lock_guard held(lock_);
    question_ = question;
}

// The range is checked before logging and before the lock, so a bad slot touches neither the
// driver nor a record.
int CVirtualDriver::Unmount(int slot, bool soft) {
    if (slot < 0 || slot >= kDriverSlots) return kDriveInvalidParameter;
    const std::string name = GetSlotMountPointName(slot);
    CV_LOG(ProgramLogger(), "VirtualDriver is unmounting drive '%s', Soft%c\n", name.c_str(), soft ? '+' : '-');
    std::lock_guard held(lock_);
    VirtualDrive& drive = drives_[slot];
    // A slot the driver does not report as mounted still counts as success, and its record is
    // cleared.
    if (!CVIsSlotMounted(slot)) {
        CV_LOG(ProgramLogger(), "Drive is not a CV secure drive\n");
    } else {
        // For a partition, the volume label is saved while the volume is still mounted, before the
        // dismount.
        if (drive.Mounted && IsVolumeGuidName(drive.ImagePath)) SaveVolumeLabel(drive.ImagePath, slot);
        const int result = CVDismount(slot, !soft);
        // On busy or driver errors the function returns before Mounted is cleared, so the record
        // still shows the disk. The busy status 17 is what lets UnmountWithQuestion ask and retry.
        if (result == kMountBusy) {
            CV_LOG(ProgramLogger(), "Unmount failure: Drive is in use\n");
            CV_LOG(ProgramLogger(), "Unmount drive '%s': Drive in use\n", name.c_str());
            return kDriveInUse;
        }
        if (result != kMountOk) {
            CV_LOG(ProgramLogger(), "Unmount failure: Driver error\n");
            CV_LOG(ProgramLogger(), "Unmount drive '%s': Driver error\n", name.c_str());
            return kDriveDriverError;
        }
        CV_LOG(ProgramLogger(), "Unmount drive '%s': OK\n", name.c_str());
    }
    drive.Mounted = 0;
    CV_LOG(ProgramLogger(), "Unmount success\n");
    return kDriveOk;
}

// Both the wanted text and each slot's name are parsed into MountPoint values, so they are
// compared as mount points, not as strings. Empty text and no match both throw 22.
int CVirtualDriver::FindSlotByMountPoint(const char* text) {
    MountPoint wanted;
    wanted.Parse(text);
    if (!wanted.IsEmpty()) {
        const std::array<std::string, kDriverSlots> names = GetMountPointNames();
        for (int slot = 0; slot < kDriverSlots; ++slot) {
            MountPoint point;
            point.Parse(names[slot].c_str());
            if (!point.IsEmpty() && point == wanted) return slot;
        }
    }
    throw DriveError{kDriveFolderNotMounted};
}

// This turns FindSlotByMountPoint's throw into a logged status, for callers that return statuses.
int CVirtualDriver::SlotOfMountPoint(const char* text, int& slot) {
    try {
        slot = FindSlotByMountPoint(text);
        return kDriveOk;
    } catch (const DriveError& error) {
        CV_LOG(ProgramLogger(), "Unmount '%s' failed: err=%d\n", text, int(error.status));
        return error.status;
    }
}

int CVirtualDriver::UnmountMountPoint(const char* mountPoint, bool soft) {
    const char* text = mountPoint != nullptr ? mountPoint : "";
    CV_LOG(ProgramLogger(), "VirtualDriver is unmounting drive %s:, Soft%c\n", text, soft ? '+' : '-');
    int slot = -1;
    const int error = SlotOfMountPoint(text, slot);
    return error != kDriveOk ? error : Unmount(slot, soft);
}

// The result ranks driver error above in-use above OK. For example, one slot in use plus one
// driver error returns driver error. WaitShellUpdates runs even after failures.
int CVirtualDriver::UnmountAll(bool soft) {
    CV_LOG(ProgramLogger(), "VirtualDriver unmounts all images...\n");
    uint64_t map = 0;
    if (const int error = CVGetCvdrvMountMap(&map); error != kMountOk) {
        CV_LOG(ProgramLogger(), "UnmountAll failed: driver error %d\n", error);
        return kDriveDriverError;
    }
    bool driverError = false, inUse = false;
    for (int slot = 0; slot < kDriverSlots; ++slot) {
        MountPoint point;
        // A slot that cannot be described (not this user's, or unreadable)
        // is passed by; the others still go.
        if (!IsSlotInMap(slot, map) || GetSlotMountPoint(&point, slot) != kMountOk) continue;
        // Folder mount points go through UnmountMountPoint, which looks their slot up again by
        // text.
        const int result = point.IsFolder() ? UnmountMountPoint(point.Text(), soft) : Unmount(slot, soft);
        driverError = driverError || result == kDriveDriverError;
        inUse = inUse || result == kDriveInUse;
    }
    const int status = driverError ? kDriveDriverError : inUse ? kDriveInUse : kDriveOk;
    WaitShellUpdates();
    CV_LOG(ProgramLogger(), "UnmountAll complete with status %d\n", status);
    return status;
}

// If the mount map cannot be read, the mask is 0, the same as having no drives.
uint32_t CVirtualDriver::GetMountedDrivesMask() {
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) != kMountOk) return 0;
    return DriveLetterSet::OfMountMap(map).Mask();
}

}  // namespace cv::volume
