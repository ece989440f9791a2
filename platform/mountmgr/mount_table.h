#pragma once
// The kernel's table of mounts as this process sees it (/proc/self/mountinfo).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct MountEntry {
    std::filesystem::path mount_point;
    std::string type;
    std::string source;
    uint64_t id = 0;            // the mount's ID (statx STATX_MNT_ID gives the same)
    uint64_t parent_id = 0;     // the mount it is mounted on
    std::string device;         // "major:minor" of the mounted file system
    std::string root;           // the folder of the file system seen there ("/" unless a bind mount)
    std::string options;        // the mount's own options ("rw,nosuid,relatime")
    std::string super_options;  // the file system's options ("rw,errors=remount-ro")
};

// Parses mountinfo text; octal escapes ("\040" for a space) are decoded.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
std::vector<MountEntry> ReadMountTable();

// True when `path` is `folder` or lies below it (both absolute, normalised).
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace cv
