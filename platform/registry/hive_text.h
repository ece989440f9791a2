#pragma once
// The text form of a hive file (described in docs/registry.md).
#include <string>
#include <string_view>

#include "platform/registry/hive_tree.h"

namespace cv::reg::detail {

inline constexpr std::string_view kHiveHeader = "Cryvane Registry 1";

std::string FormatHive(const KeyNode& root);

// Fills root from text; false with a message naming the line when the text is
// not a hive.
bool ParseHive(std::string_view text, KeyNode& root, std::string& error);

}  // namespace cv::reg::detail
