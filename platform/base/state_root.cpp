#include "platform/base/state_root.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace cv {

std::filesystem::path StateRoot() {
    const char* root = std::getenv("CRYVANE_ROOT");
    if (root == nullptr || *root == '\0') {
        return "/";
    }
    return root;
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

std::filesystem::path SharedRunFolder(std::string_view name) {
    const std::filesystem::path folder = RunDir() / name;
    // Explicitly: the umask must not take the others' rights away.
    if (::mkdir(folder.c_str(), 01777) == 0) {
        ::chmod(folder.c_str(), 01777);
    }
    return folder;
}

void MakeSharedRunFolders() {
    for (const char* name : {"sync", "hub"}) {
        SharedRunFolder(name);
    }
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
