#pragma once
// Where a user's management program (cvhub) takes messages from other
// processes, and the request that asks it to close: the program listens
// there, and the installer (`cvsetup stop`) closes it there.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace cv {

// "cvhub.sock" in uid's run folder (UserRunFolderOf), unchecked.
std::filesystem::path HubSocketOf(uid_t uid);

// The control request "ORV Cryvane Message" and its lParam that asks the
// program to close when none of its disks is mounted.
inline constexpr uint32_t kHubControlRequest = 0xC000;
inline constexpr uint32_t kHubCloseWhenIdle = 2;

}  // namespace cv
