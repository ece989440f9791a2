#pragma once
// The installer extension's string table.
#include <string_view>

namespace cv::setup {

inline constexpr int kCaptionText = 101;
inline constexpr int kPreviousInstallationText = 102;
inline constexpr int kDisksMountedText = 103;
inline constexpr int kShellLibraryText = 104;

// The text of a string id; empty for an id the table does not hold.
std::string_view SetupText(int id);

}  // namespace cv::setup
