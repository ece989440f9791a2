#pragma once
// Whether the user's private run folder (cv::UserRunFolder), where the
// program's named objects and socket live, can be used, and what to tell a
// user for whom it cannot. It lies in the user's runtime folder
// $CRYVANE_ROOT/run/user/<uid>: the login manager makes /run/user/<uid> at
// login; under a state root of its own the driver host makes it for each
// user who reaches it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace cv::hub {

enum class RunFolderState {
    kUsable,
    kServicesNotRunning,  // missing under a state root of its own, and no driver host to make it
    kMissing,             // missing, and nobody made it
    kRefused,             // a link, someone else's or open to others
};

struct RunFolderCheck {
    RunFolderState state = RunFolderState::kUsable;
    uint32_t error = 0;                   // UserRunFolder's last error
    std::filesystem::path runtimeFolder;  // the folder the user's run folder lies in
};

// Checks the folder; when the runtime folder is missing under a state root
// other than "/", reaches the driver host first (reachDriverHost: whether
// it answered) and checks again.
RunFolderCheck CheckRunFolder(const std::function<bool()>& reachDriverHost);

// What the user is told for a check that is not kUsable: what is missing or
// wrong, and how to make it.
std::string RunFolderMessage(const RunFolderCheck& check, uid_t uid, gid_t gid);

}  // namespace cv::hub
