#pragma once
// Where the mount dialog mounts an image - a drive letter (its slot: 0 for C:
// to 23 for Z:) or a folder - and what the user may type for it. On Linux a
// colon is a legal character of a folder name, so only a letter and a colon
// and nothing else is a drive letter; anything else is a folder, which must
// be an absolute path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::hub {

struct MountTarget {
    int slot = -1;  // a letter's slot, or -1
    std::string folder;

    bool IsLetter() const { return slot >= 0; }
    bool IsEmpty() const { return slot < 0 && folder.empty(); }
    // "X:" for a letter, else the folder.
    std::string Text() const;
    bool operator==(const MountTarget&) const = default;
};

// The target of a letter C to Z in either case; nothing for another letter.
std::optional<MountTarget> LetterTarget(char letter);

enum class MountTextError {
    kNone,
    kEmpty,
    kNoDriveOfOurs,  // A: or B:, or a letter and colon that is no letter of C: to Z:
    kRelative,       // a folder that is no absolute path
};

// The mount point typed into the dialog: a letter and a colon, or an
// absolute folder path (trailing slashes dropped, the root kept).
std::optional<MountTarget> ParseMountPointText(std::string_view text, MountTextError* error = nullptr);

// The letters C: to Z: in use neither by the system (logicalDrives) nor by
// this driver's disks (mountedDrives), in ascending order; bit n of a mask
// is the letter 'A' + n.
std::vector<char> FreeLetters(uint32_t logicalDrives, uint32_t mountedDrives);
// The highest of them; 0 when none is free.
char HighestFreeLetter(uint32_t logicalDrives, uint32_t mountedDrives);

}  // namespace cv::hub
