#pragma once
// A new image file as the product makes one: the header block for the
// password's key material, then a data area of zeros.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace cv::system_test {

// The data area is a hole: it reads as zeros without taking room on disk.
void MakeImageFile(const std::filesystem::path& path, std::string_view password, uint64_t volumeSize,
                   mode_t mode = 0600);

}  // namespace cv::system_test
