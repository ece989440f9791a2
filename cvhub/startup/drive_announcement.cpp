#include "cvhub/startup/drive_announcement.h"

#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::hub {

void AnnounceMountedDrives(VirtualDriveOperations& drives) {
    const std::array<std::string, volume::kDriverSlots> names = drives.GetMountPointNames();
    const uint32_t letters = drives.GetMountedDrivesMask();
    for (int slot = 0; slot < volume::kLetterSlots; ++slot) {
        // Slot 0 is C:, bit 2 of the letters.
        if (!names[slot].empty() && ((letters >> (slot + 2)) & 1) != 0) drives.NotifyShellDriveAdd(names[slot]);
    }
}

}  // namespace cv::hub
