#include "platform/base/state_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"

namespace cv {

std::filesystem::path StateRoot() {
    // A set-user-id program (su, a screen locker) must not let its caller
    // point it at a machine hive of their own: secure_getenv ignores the
    // variable there.
    const char* root = secure_getenv("CRYVANE_ROOT");
    if (root == nullptr || *root == '\0') {
        return "/";
    }
    return root;
}

bool IsSystemStateRoot() {
    // Compared by identity: "//", "/." or a link to "/" are "/" too.
    struct stat state {};
    struct stat system {};
    return ::stat(StateRoot().c_str(), &state) == 0 && ::stat("/", &system) == 0 && state.st_dev == system.st_dev &&
           state.st_ino == system.st_ino;
}

std::filesystem::path StatePath(std::string_view relative) {
    // A leading slash would make operator/ discard the root.
    while (!relative.empty() && relative.front() == '/') {
        relative.remove_prefix(1);
    }
    return StateRoot() / std::filesystem::path(relative);
}

std::filesystem::path RunDir() {
    std::filesystem::path dir = StatePath("run/cryvane");
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        // Created with an explicit mode so the caller's umask does not decide
        // whether other users can reach the sockets and objects below it.
        std::filesystem::path partial;
        for (const auto& part : dir) {
            partial /= part;
            if (::mkdir(partial.c_str(), 0755) == 0) {
                ::chmod(partial.c_str(), 0755);
            }
        }
    }
    return dir;
}

namespace {

// Whether folder is a real folder (not a link) of uid whose mode has none of
// the forbidden bits; the last error says why not.
bool IsOwnFolder(const std::filesystem::path& folder, uid_t uid, mode_t forbidden) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != uid || (status.st_mode & forbidden) != 0) {
        SetLastError(win32::kAccessDenied);
        return false;
    }
    return true;
}

// Makes folder (0700) when missing and checks that it is uid's real folder;
// its mode is set explicitly: the umask must not decide, nor an earlier mode
// stay.
bool MakeOwnFolder(const std::filesystem::path& folder, uid_t uid) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    if (!IsOwnFolder(folder, uid, 0)) {
        return false;
    }
    if (::chmod(folder.c_str(), 0700) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path UserRunFolderOf(uid_t uid) {
    if (uid == 0) {
        return RunDir() / "root";
    }
    return StatePath("run/user") / std::to_string(uid) / "cryvane";
}

std::filesystem::path UserRunFolder() {
    const uid_t uid = ::geteuid();
    std::filesystem::path folder = UserRunFolderOf(uid);
    // Nobody else may write root's run folder; a user's runtime folder is
    // theirs alone, as the login manager makes it.
    if (!IsOwnFolder(folder.parent_path(), uid, uid == 0 ? 022 : 077) || !MakeOwnFolder(folder, uid)) {
        return {};
    }
    return folder;
}

std::filesystem::path UserRunSubfolder(std::string_view name) {
    const std::filesystem::path parent = UserRunFolder();
    if (parent.empty()) {
        return {};
    }
    std::filesystem::path folder = parent / std::filesystem::path(name);
    if (!MakeOwnFolder(folder, ::geteuid())) {
        return {};
    }
    return folder;
}

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    return exe.parent_path();
}

}  // namespace cv
