#pragma once
// A fresh state root for one test: a temporary folder named by CRYVANE_ROOT
// while the object lives, removed with everything in it afterwards, with the
// runtime folder of the user running the test.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/scoped_state_root.h"

namespace cv::testing {

class ScratchRoot {
public:
    ScratchRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cryvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        setenv("CRYVANE_ROOT", path_.c_str(), 1);
        if (::geteuid() != 0) cv::test::MakeRuntimeFolder(::geteuid());
    }
    ~ScratchRoot() {
        unsetenv("CRYVANE_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace cv::testing
