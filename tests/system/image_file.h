#pragma once
// A new image file as the product makes one: the header block for the
// password's key material, then a data area of zeros; and what an image's
// header says about its algorithms.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::system_test {

// The data area is a hole: it reads as zeros without taking room on disk.
void MakeImageFile(const std::filesystem::path& path, std::string_view password, uint64_t volumeSize,
                   mode_t mode = 0600);

// An algorithm as the cipher host describes it: its name and its key size
// (a cipher) or hash value size (a hash), in bits.
struct AlgorithmName {
    std::string name;
    uint32_t bits = 0;
};
struct ImageAlgorithms {
    AlgorithmName key, data, hash;
};
// The algorithms of the image's header opened with the password (the
// installation folder's plug-ins); nothing when it does not open.
std::optional<ImageAlgorithms> ReadImageAlgorithms(const std::filesystem::path& path, std::string_view password);
// The same with the key material of any key sources.
std::optional<ImageAlgorithms> ReadImageAlgorithms(const std::filesystem::path& path, std::span<const uint8_t> key);

// The image's data area as far as the file holds it, decrypted in this
// process with the sector cipher of the header the password opens; nothing
// when it does not open.
std::optional<std::vector<uint8_t>> DecryptedImageData(const std::filesystem::path& path, std::string_view password);

}  // namespace cv::system_test
