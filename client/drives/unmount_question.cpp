// Dismounting with the question about disks in use. The question is asked
// without the facade's lock (its retry calls the facade from another thread
// while the question waits), and the slot is looked at again after the
// answer: the disk may have gone meanwhile.
#include "client/drives/virtual_driver.h"
#include "platform/volumes/drive_letter_set.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"

namespace cv::volume {

int CVirtualDriver::AskAbout(void* owner, int mode, int slot) {
    MountPoint point;
    UnmountQuestion* question = nullptr;
    {
        std::lock_guard held(lock_);
        question = question_;
    }
    if (GetSlotMountPoint(&point, slot) != kMountOk) return kUnmountSkip;
    const int answer = question != nullptr ? question->Ask(owner, mode, point) : kUnmountCancel;
    // The disk asked about is gone (the retry dismounted it, or another
    // program did): nothing is left to do for it.
    MountPoint now;
    if (GetSlotMountPoint(&now, slot) != kMountOk || !(now == point)) return kUnmountSkip;
    return answer;
}

bool CVirtualDriver::UnmountWithQuestion(void* owner, int slot, bool mode) {
    CV_LOG(ProgramLogger(), "Virtual driver is unmounting drives...\n");
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) != kMountOk) return false;
    if (slot != kAllSlots) map = IsSlotInMap(slot, map) ? MountMapOfSlot(slot) : 0;
    CV_LOG(ProgramLogger(), "Secure disks: %02llX\n", static_cast<unsigned long long>(map));
    const int dialogMode = !mode ? 2 : slot == kAllSlots ? 1 : 0;
    bool forceAll = false, allDone = true;
    for (int current = 0; current < kDriverSlots; ++current) {
        if (!IsSlotInMap(current, map)) continue;
        const std::string name = GetSlotMountPointName(current);
        bool soft = !forceAll;
        for (;;) {
            CV_LOG(ProgramLogger(), "Unmounting disk %s...\n", name.c_str());
            const int result = Unmount(current, soft);
            if (result == kDriveOk) {
                CV_LOG(ProgramLogger(), "Disk %d was unmounted successfully\n", current);
                break;
            }
            if (result != kDriveInUse || !soft) {
                ShowErrorMessage(ProgramTextMap().Get("STR_UNMOUNT_ERROR"));
                allDone = false;
                break;
            }
            const int answer = AskAbout(owner, dialogMode, current);
            if (answer == kUnmountSkip) break;
            if (answer == kUnmountForceAll) forceAll = true;
            if (answer != kUnmountRetry && answer != kUnmountForce && answer != kUnmountForceAll) return false;
            soft = answer == kUnmountRetry;
        }
    }
    CV_LOG(ProgramLogger(), "Done\n");
    return allDone;
}

bool CVirtualDriver::UnmountMountPointWithQuestion(void* owner, const char* mountPoint, bool mode) {
    const char* text = mountPoint != nullptr ? mountPoint : "";
    CV_LOG(ProgramLogger(), "Virtual driver is unmounting drive %s...\n", text);
    int slot = -1;
    return SlotOfMountPoint(text, slot) == kDriveOk && UnmountWithQuestion(owner, slot, mode);
}

}  // namespace cv::volume
