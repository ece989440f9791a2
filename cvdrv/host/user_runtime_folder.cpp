#include "cvdrv/host/user_runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/base/state_root.h"
#include "platform/base/unique_fd.h"

namespace cvdrv::host {
namespace {

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder `name` in `parent`, opened without following a link. Missing,
// it is made and given to owner with `mode` through its descriptor. Found,
// it must be owner's and have none of the `forbidden` mode bits.
cv::UniqueFd MakeFolderAt(int parent, const std::string& name, uid_t owner, gid_t group, mode_t mode, mode_t forbidden,
                          std::string& why) {
    const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        why = Failure("\"" + name + "\" cannot be made");
        return {};
    }
    cv::UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0) {
        why = Failure("\"" + name + "\" is no folder that can be opened without following a link");
        return {};
    }
    if (made) {
        // Only root writes the parent (checked before): the new folder is
        // still the one made here when it is given away.
        if (info.st_uid != 0 || ::fchown(folder.get(), owner, group) != 0 || ::fchmod(folder.get(), mode) != 0) {
            why = Failure("\"" + name + "\" cannot be given to its owner");
            return {};
        }
    } else if (info.st_uid != owner || (info.st_mode & forbidden) != 0) {
        why = "\"" + name + "\" is " + (info.st_uid != owner ? "another user's" : "open to others");
        return {};
    }
    return folder;
}

}  // namespace

bool MakeUserRuntimeFolder(uid_t uid, gid_t gid, std::string& why) {
    if (uid == 0 || cv::IsSystemStateRoot()) return true;
    const std::filesystem::path root = cv::StateRoot();
    const cv::UniqueFd rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder.valid()) {
        why = Failure("the state root " + root.string() + " cannot be opened");
        return false;
    }
    // "run" is the host's own (its sockets are in run/cryvane).
    const cv::UniqueFd run(::openat(rootFolder.get(), "run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!run.valid()) {
        why = Failure("\"run\" is no folder that can be opened without following a link");
        return false;
    }
    const cv::UniqueFd users = MakeFolderAt(run.get(), "user", 0, 0, 0755, 022, why);
    return users.valid() && MakeFolderAt(users.get(), std::to_string(uid), uid, gid, 0700, 0, why).valid();
}

}  // namespace cvdrv::host
