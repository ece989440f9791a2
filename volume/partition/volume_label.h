#pragma once
// The last label of each encrypted partition, kept for the partition list
// (an encrypted partition shows no file-system label of its own): the file
// "{GUID}.lbl" in the partitions' state folder, which the management program
// writes as a member of "disk" and any member reads. It holds the letter
// the partition had when the label was saved ('C' to 'Z', 'B' for none)
// followed by the label, at most 63 bytes, no control characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::volume {

inline constexpr std::string_view kLabelFileExtension = ".lbl";
inline constexpr size_t kSavedLabelMax = 63;
inline constexpr char kNoDriveLetter = 'B';

struct SavedVolumeLabel {
    int driveIndex = -1;  // 0 for C: to 23 for Z:, -1 for none
    std::string label;
};

// The record of a label file's bytes; nullopt for anything else (empty, too
// long, another first character, a control character in the label).
std::optional<SavedVolumeLabel> ParseSavedVolumeLabel(std::span<const uint8_t> bytes);

// The file's bytes: an index outside 0 to 23 is saved as no letter, a label
// longer than 63 bytes cut at the last whole UTF-8 character that fits, and
// control characters left out.
std::vector<uint8_t> SavedVolumeLabelBytes(const SavedVolumeLabel& saved);

// Saves the volume's label in the state folder, created whole (0660). A
// Win32 error: 87 for a name without a state file name.
uint32_t WriteSavedVolumeLabel(int folderFd, std::string_view volumeName, const SavedVolumeLabel& saved);

// The saved label: 2 when none is saved, 5 for anything but a plain file at
// the name, 13 for a damaged file, 87 for a name without a state file name.
uint32_t ReadSavedVolumeLabel(int folderFd, std::string_view volumeName, SavedVolumeLabel& out);

}  // namespace cv::volume
