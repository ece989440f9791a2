/*
 * Tells the shell about each slot that has a mount point name and whose letter is in the driver's
 * mounted-drives mask.
 */
#include "cvhub/startup/drive_announcement.h"

#include "cvhub/drives/virtual_drive_operations.h"
#include "platform/volumes/drive_letter_set.h"

namespace cv::hub {

void AnnounceMountedDrives(VirtualDriveOperations& drives) {
    const std::array<std::string, volume::kDriverSlots> names = drives.GetMountPointNames();
    const DriveLetterSet letters(drives.GetMountedDrivesMask());
    // Only the first kLetterSlots slots are visited, and SlotLetterCode maps each slot to the
    // letter tested against the mask.
    for (int slot = 0; slot < volume::kLetterSlots; ++slot) {
        const char letter = static_cast<char>(volume::SlotLetterCode(slot));
        if (!names[slot].empty() && letters.Contains(letter)) drives.NotifyShellDriveAdd(names[slot]);
    }
}

}  // namespace cv::hub
