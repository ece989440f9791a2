/*
 * Makes and checks folders that only this process's user may use. Each one is examined with lstat,
 * so a link is never taken for a folder, and it must belong to the effective uid.
 * MakeRuntimeFolder checks the user's runtime folder without changing it, then makes its private
 * subfolder through MakePrivateFolder.
 */
#include "platform/base/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/state_root.h"

namespace cv {
namespace {

// Why the folder is not a real folder of this user's, or one others may
// write; empty when it is neither.
std::string OwnFolderProblem(const std::filesystem::path& folder, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
    if (status.st_uid != ::geteuid()) {
        return folder.string() + " belongs to uid " + std::to_string(status.st_uid) + ", not to this user";
    }
    return {};
}

}  // namespace

std::string MakePrivateFolder(const std::filesystem::path& folder) {
    // An entry that already exists is accepted here and judged by the lstat that follows.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + folder.string() + ": " + std::strerror(errno);
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return "cannot examine " + folder.string() + ": " + std::strerror(errno);
    if (std::string problem = OwnFolderProblem(folder, status); !problem.empty()) return problem;
    // chmod runs only when the group or others have some access, so a folder at 0750 becomes 0700.
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return "cannot make " + folder.string() + " private: " + std::strerror(errno);
    }
    return {};
}

std::filesystem::path UserRuntimeFolder() {
    const uid_t uid = ::geteuid();
    if (uid == 0) return RunDir();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is ignored, and /run/user/<uid> is used instead.
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    return std::filesystem::path("/run/user") / std::to_string(uid);
}

std::string MakeRuntimeFolder(std::string_view name, std::filesystem::path& folder) {
    const std::filesystem::path runtime = UserRuntimeFolder();
    struct stat status {};
    if (::lstat(runtime.c_str(), &status) != 0) {
        return "no runtime folder " + runtime.string() + ": " + std::strerror(errno);
    }
    if (std::string problem = OwnFolderProblem(runtime, status); !problem.empty()) return problem;
    // The runtime folder is only checked and never altered, and any write access for the group or
    // others refuses it.
    if ((status.st_mode & 022) != 0) return runtime.string() + " may be written by others";
    folder = runtime / name;
    return MakePrivateFolder(folder);
}

}  // namespace cv
