#pragma once
// Where a volume is mounted, as the programs keep and show it: a drive letter
// (its index, 0 for C: to 23 for Z:) or a folder, or nothing. Drive slots
// are the driver's: 0 to 23 the letters C: to Z:, 24 to 63 disks moved to
// folders; a slot travels in the driver's records as its letter code, 'C'
// plus the slot (67 to 130).
#include <cstddef>
#include <string>
#include <string_view>

namespace cv::volume {

inline constexpr int kLetterSlots = 24;
inline constexpr int kDriverSlots = 64;
inline constexpr int kFirstLetterCode = 'C';
inline constexpr int kLastLetterCode = 'C' + kDriverSlots - 1;
inline constexpr size_t kMountPointTextSize = 2048;

// The slot of a letter code ('C' + slot): 0 to 63 for 67 to 130, 0 for any
// other code. Letters typed by a user are MountPoint::Parse's.
int DriveLetterToIndex(int letterCode);

// The letter code of a slot.
inline int SlotLetterCode(int slot) { return kFirstLetterCode + slot; }

class MountPoint {
public:
    MountPoint() = default;
    // Set(index, path).
    MountPoint(int index, const char* path);

    // A non-null path makes a folder (index -1, the path without its trailing
    // "/"s, at most 2047 bytes); no path and index -1 (or below) nothing;
    // otherwise the slot's letter and a colon ('C' + index; 64 or more: '@').
    void Set(int index, const char* path);
    // Null or shorter than 2 characters: nothing; a letter C to Z (either
    // case) and a colon, optionally followed by one "\" or "/": that letter;
    // anything else: a folder. A or B and a colon is no drive of ours: nothing.
    void Parse(const char* text);
    MountPoint& operator=(const char* text) {
        Parse(text);
        return *this;
    }

    // The index; -1 for folders and nothing.
    int GetDriveIndex() const { return index_; }
    bool IsFolder() const { return index_ < 0 && text_[0] != '\0'; }
    bool IsEmpty() const { return index_ < 0 && text_[0] == '\0'; }
    const char* Text() const { return text_; }

    // Both letters: the same index; otherwise the same text, compared exactly
    // (folder names on this system are case-sensitive).
    bool operator==(const MountPoint& other) const;

private:
    int index_ = -1;
    char text_[kMountPointTextSize] = {};
};

// The folder where a mount point shows its volume on this system: the drive
// letter's folder (cv::DriveFolder) or the folder itself; empty for nothing.
std::string MountPointPath(const MountPoint& mountPoint);

}  // namespace cv::volume
