/*
 * Turns drive-slot indexes, letter codes and typed text into MountPoint values, and MountPoint
 * values back into folder paths. Set is the only writer of both fields. The constructor and Parse
 * both go through Set, and Parse clears the value first, so a MountPoint holds a drive slot, a
 * folder or nothing.
 */
#include "volume/helpers/mount_point.h"

#include <cctype>
#include <cstring>

#include "platform/volumes/drive_letters.h"

namespace cv::volume {

int DriveLetterToIndex(int letterCode) {
    // Example: 'E' (69) gives 2, and 'B' (66) gives 0, the same slot as 'C'.
    return letterCode >= kFirstLetterCode && letterCode <= kLastLetterCode ? letterCode - kFirstLetterCode : 0;
}

MountPoint::MountPoint(int index, const char* path) { Set(index, path); }

void MountPoint::Set(int index, const char* path) {
    text_[0] = '\0';
    index_ = -1;
    if (path != nullptr) {
        size_t length = strnlen(path, sizeof text_ - 1);
        while (length > 0 && path[length - 1] == '/') --length;
        // Only trailing slashes are cut, so "/" alone becomes empty text and the value is nothing.
        std::memcpy(text_, path, length);
        text_[length] = '\0';
        return;
    }
    if (index < 0) return;
    index_ = index;
    text_[0] = static_cast<char>(index < kDriverSlots ? kFirstLetterCode + index : 64);
    text_[1] = ':';
    text_[2] = '\0';
}

void MountPoint::Parse(const char* text) {
    Set(-1, nullptr);
    // Text of fewer than two characters never forms a drive or a folder.
    if (text == nullptr || strnlen(text, 2) < 2) return;
    const size_t length = strnlen(text, 4);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const bool driveForm = text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) &&
                           (length == 2 || (length == 3 && (text[2] == '\\' || text[2] == '/')));
    if (!driveForm) {
        Set(-1, text);
    } else if (letter >= 'C') {
        // 'A:' and 'B:' skip this branch and leave the value cleared; "d:/" gives slot 1.
        Set(letter - kFirstLetterCode, nullptr);
    }
}

bool MountPoint::operator==(const MountPoint& other) const {
    if (index_ >= 0 && other.index_ >= 0) return index_ == other.index_;
    return std::strcmp(text_, other.text_) == 0;
}

std::string MountPointPath(const MountPoint& mountPoint) {
    const int index = mountPoint.GetDriveIndex();
    // Slots 24 to 63 are neither letters nor folders, so they give an empty path.
    if (index >= 0 && index < kLetterSlots) return DriveFolder(static_cast<char>(SlotLetterCode(index))).string();
    return mountPoint.IsFolder() ? std::string(mountPoint.Text()) : std::string();
}

}  // namespace cv::volume
