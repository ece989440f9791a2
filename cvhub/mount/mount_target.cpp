/*
 * Converts between the typed mount point and MountTarget. Text renders a letter slot back as "X:",
 * while LetterTarget and ParseMountPointText build targets from input. FreeLetters and
 * HighestFreeLetter read the two drive masks through DriveLetterSet.
 */
#include "cvhub/mount/mount_target.h"

#include <cctype>

#include "platform/volumes/drive_letter_set.h"

namespace cv::hub {

std::string MountTarget::Text() const {
    // Slot 0 is C:, so slot 23 gives 'C' + 23, that is Z:.
    if (IsLetter()) return std::string(1, char('C' + slot)) + ":";
    return folder;
}

std::optional<MountTarget> LetterTarget(char letter) {
    const char upper = char(std::toupper(static_cast<unsigned char>(letter)));
    // Letters are upper-cased first, so 'e' becomes 'E' with slot 2, and A and B are refused.
    if (upper < 'C' || upper > 'Z') return std::nullopt;
    return MountTarget{upper - 'C', {}};
}

std::optional<MountTarget> ParseMountPointText(std::string_view text, MountTextError* error) {
    MountTextError ignored;
    MountTextError& result = error != nullptr ? *error : ignored;
    result = MountTextError::kNone;
    if (text.empty()) {
        result = MountTextError::kEmpty;
        return std::nullopt;
    }
    // Only exactly a letter and a colon counts as a letter. Text like "D:x" falls through and
    // fails as a relative path.
    if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        auto letter = LetterTarget(text[0]);
        if (!letter) result = MountTextError::kNoDriveOfOurs;
        return letter;
    }
    if (text.front() != '/') {
        result = MountTextError::kRelative;
        return std::nullopt;
    }
    std::string folder(text);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return MountTarget{-1, folder};
}

std::vector<char> FreeLetters(uint32_t logicalDrives, uint32_t mountedDrives) {
    std::vector<char> free;
    const DriveLetterSet used = DriveLetterSet(logicalDrives) | DriveLetterSet(mountedDrives);
    // The scan runs upwards from C, so the result is in ascending order.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!used.Contains(letter)) free.push_back(letter);
    }
    return free;
}

char HighestFreeLetter(uint32_t logicalDrives, uint32_t mountedDrives) {
    return (DriveLetterSet(logicalDrives) | DriveLetterSet(mountedDrives)).HighestFree('C');
}

}  // namespace cv::hub
