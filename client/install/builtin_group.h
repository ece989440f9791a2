#pragma once
// Whether the current process belongs to one of the system's built-in groups.
#include <cstdint>

namespace cv::volume {

inline constexpr uint32_t kBuiltinAdministrators = 544;
inline constexpr uint32_t kBuiltinUsers = 545;

// Administrators (544): the process runs as root (effective uid 0), or its
// effective group or one of its supplementary groups is "sudo", "wheel" or
// "admin". Users (545): every process. Any other id: no member. Returns 0,
// or the Win32 error when the process's groups cannot be read.
uint32_t IsMemberOfBuiltinGroup(uint32_t rid, bool* member);

}  // namespace cv::volume
