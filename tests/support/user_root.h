/*
 * Gives each test a fresh state root with the data folder and HOME moved inside it, and undoes
 * both in TearDown. root() needs SetUp to have run first. XDG_DATA_HOME is unset afterwards rather
 * than restored. WriteFile creates missing parent folders, and ReadFile returns an empty string
 * for a missing file.
 */
#pragma once
// A fresh CRYVANE_ROOT with the user's folders (XDG_CONFIG_HOME,
// XDG_DATA_HOME, HOME) inside it, for one test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scoped_state_root.h"

namespace cv::volume::testing {

class UserRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<cv::test::ScopedStateRoot>();
        ::chmod(root().c_str(), 0755);  // other users' processes of a test look inside
        ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
        // When HOME was unset, home_ is empty and TearDown sets HOME to an empty string.
        const char* home = std::getenv("HOME");
        home_ = home != nullptr ? home : "";
        ::setenv("HOME", (root() / "home").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", home_.c_str(), 1);
        // The root goes only after the variables no longer point into it.
        root_.reset();
    }
    const std::filesystem::path& root() const { return root_->path(); }

    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::unique_ptr<cv::test::ScopedStateRoot> root_;
    std::string home_;
};

}  // namespace cv::volume::testing
