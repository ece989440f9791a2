#pragma once
// A desktop where nothing opens pages, folders or web addresses, as on a
// machine without xdg-open or a browser, while it lives: no URL handler of
// the program's own, PATH naming an empty folder, no BROWSER variables.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace cv::volume::testing {

class NoDesktopOpener {
public:
    NoDesktopOpener() {
        const std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / "no-desktop-opener";
        std::filesystem::create_directories(empty);
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (const char* value = std::getenv(kVariables[i])) saved_[i] = value;
            ::unsetenv(kVariables[i]);
        }
        ::setenv("PATH", empty.c_str(), 1);
    }
    ~NoDesktopOpener() {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i]) ::setenv(kVariables[i], saved_[i]->c_str(), 1);
        }
    }
    NoDesktopOpener(const NoDesktopOpener&) = delete;
    NoDesktopOpener& operator=(const NoDesktopOpener&) = delete;

private:
    static constexpr const char* kVariables[] = {"PATH", "BROWSER", "DEFAULT_BROWSER"};
    std::optional<std::string> saved_[std::size(kVariables)];
};

}  // namespace cv::volume::testing
