/*
 * Maps drive letters to folders under the state root and reports which letters are in use: A:, B:
 * and C: always, and D: to Z: only when the letter's folder is itself a mount root.
 */
#include "platform/volumes/drive_letters.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>

#include "platform/base/state_root.h"
#include "platform/volumes/drive_letter_set.h"

namespace cv {

std::filesystem::path DrivesFolder() { return StatePath("media/cryvane"); }

std::filesystem::path DriveFolder(char letter) {
    return DrivesFolder() / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

bool IsMountRoot(const std::filesystem::path& folder) {
    struct statx info {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) {
        return false;
    }
    return S_ISDIR(info.stx_mode) && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

uint32_t LogicalDrives() {
    DriveLetterSet drives;
    // These three bits are set without looking at any folder, so they are on even when their
    // folders do not exist.
    for (char letter = 'A'; letter <= 'C'; ++letter) drives.Add(letter);
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (IsMountRoot(DriveFolder(letter))) drives.Add(letter);
    }
    return drives.Mask();
}

}  // namespace cv
