#pragma once
// Test helper: a fresh temporary CRYVANE_ROOT (and XDG_CONFIG_HOME inside it)
// for the lifetime of the object, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace cv::test {

class ScopedStateRoot {
public:
    ScopedStateRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cvroot.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        ::setenv("CRYVANE_ROOT", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
    }
    ~ScopedStateRoot() {
        ::unsetenv("CRYVANE_ROOT");
        ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScopedStateRoot(const ScopedStateRoot&) = delete;
    ScopedStateRoot& operator=(const ScopedStateRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace cv::test
