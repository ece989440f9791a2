#pragma once
// The shell library the programs' windows need: Qt 6 widgets. Its version is
// asked of the library itself (qVersion), so an older or broken one on the
// machine is found before the installation goes on.
#include <optional>

namespace cv::setup {

inline constexpr int kRequiredShellMajor = 6;

// The major version of libQt6Widgets.so.6; nullopt when the library or its
// qVersion is missing or its answer cannot be read.
std::optional<int> ShellLibraryMajorVersion();

}  // namespace cv::setup
