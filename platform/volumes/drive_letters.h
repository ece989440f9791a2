#pragma once
// Drive letters on this system: X: is the folder <drives>/X (default
// $CRYVANE_ROOT/media/cryvane/X), where the driver host mounts the disk on
// that letter. The system's letters in use are A:, B: and C:, which Windows
// programs take as the floppies and the system disk, and every letter whose
// folder is a mount point.
#include <cstdint>
#include <filesystem>

namespace cv {

// $CRYVANE_ROOT/media/cryvane.
std::filesystem::path DrivesFolder();
// DrivesFolder()/X for 'A'..'Z' (either case).
std::filesystem::path DriveFolder(char letter);

// Bit n set: the letter 'A' + n is in use (what GetLogicalDrives reports).
uint32_t LogicalDrives();

// Whether `folder` itself (not a symbolic link to it) is the root of a mount.
bool IsMountRoot(const std::filesystem::path& folder);

}  // namespace cv
