#pragma once
// Reading and atomically rewriting a hive file, under a lock file beside it
// ("<hive>.lock", flock) that every process of the product takes.
#include <filesystem>
#include <functional>

#include "platform/registry/hive_tree.h"

namespace cv::reg::detail {

std::filesystem::path HivePath(Hive hive);

// Loads the hive (an absent file is an empty hive). 0, 5 or 1009.
uint32_t ReadHive(Hive hive, KeyNode& root);

// Loads the hive under the exclusive lock, applies change and, when change
// returns 0, replaces the file with the result. The file is never rewritten
// when it could not be parsed.
uint32_t UpdateHive(Hive hive, const std::function<uint32_t(KeyNode&)>& change);

}  // namespace cv::reg::detail
