#pragma once
// A disk as a user starts one: a new image, formatted with ext4 through the
// disk's own device, then mounted again so that the file system shows on the
// drive letter's folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cv::system_test {

// 0 when the letter's folder holds the new file system, else the Win32 error
// of the step that failed (ERROR_GEN_FAILURE when formatting failed).
uint32_t MountNewExt4Image(char letter, const std::filesystem::path& image, std::string_view password,
                           uint64_t volumeSize);
// The same with another formatting program: its command, to which the
// disk's device file is appended ({"mkfs.ntfs", "-Q", "-F"}).
uint32_t MountNewFormattedImage(char letter, const std::filesystem::path& image, std::string_view password,
                                uint64_t volumeSize, std::vector<std::string> format);

}  // namespace cv::system_test
