/*
 * Only joins the paths and neither creates nor checks anything.
 */
#include "platform/base/hub_socket.h"

#include "platform/base/state_root.h"

namespace cv {

std::filesystem::path HubSocketOf(uid_t uid) { return UserRunFolderOf(uid) / "cvhub.sock"; }

}  // namespace cv
