#pragma once
// Link names as the driver gives them to the mount manager: "\DosDevices\X:"
// or "\??\X:" for a drive letter, "\??\Volume{GUID}" for a volume name, and a
// DOS path (an absolute POSIX path, optionally behind either prefix) for a
// folder mount point.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace cv {

struct MountLink {
    enum class Kind { DriveLetter, Folder, VolumeName };
    Kind kind = Kind::Folder;
    char letter = 0;               // 'A'..'Z' for a drive letter
    std::filesystem::path folder;  // for a folder mount point
    std::string volume_name;       // "\??\Volume{...}" for a volume name
};

// EINVAL for anything else: relative paths, UNC paths ("\\server\share"),
// letters outside A..Z, empty names.
std::error_code ParseLinkName(std::string_view name, MountLink* link);

// The folder a drive letter is mounted on: `drives`/X.
std::filesystem::path DriveLetterFolder(const std::filesystem::path& drives, char letter);

}  // namespace cv
