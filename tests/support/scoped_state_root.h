#pragma once
// Test helper: a fresh temporary CRYVANE_ROOT (and XDG_CONFIG_HOME inside it)
// for the lifetime of the object, removed afterwards, with the runtime folder
// of the user running the test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace cv::test {

// Makes uid's runtime folder in the test's state root (run/user/<uid>,
// theirs, 0700), as the login manager makes /run/user/<uid> for a session:
// their named objects and sockets live there. Nothing outside a test root
// ($CRYVANE_ROOT set) is touched. Making another user's needs root.
inline bool MakeRuntimeFolder(uid_t uid) {
    const char* root = std::getenv("CRYVANE_ROOT");
    if (root == nullptr || *root == '\0') return false;
    const std::filesystem::path folder = std::filesystem::path(root) / "run/user" / std::to_string(uid);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return !ec && ::chown(folder.c_str(), uid, uid) == 0 && ::chmod(folder.c_str(), 0700) == 0;
}

class ScopedStateRoot {
public:
    ScopedStateRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cvroot.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        ::setenv("CRYVANE_ROOT", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
        if (::geteuid() != 0) MakeRuntimeFolder(::geteuid());
    }
    ~ScopedStateRoot() {
        ::unsetenv("CRYVANE_ROOT");
        ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        if (valid()) std::filesystem::remove_all(path_, ec);
    }
    ScopedStateRoot(const ScopedStateRoot&) = delete;
    ScopedStateRoot& operator=(const ScopedStateRoot&) = delete;
    // Whether the folder could be made.
    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace cv::test
