#pragma once
// Small fixtures for the mount service's tests: the cipher host of the build's
// installation folder, and image files made with the product's own header code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/cipher_host_environment.h"
#include "volume/image_header.h"

namespace cvguard::testing {

using Bytes = std::vector<uint8_t>;

using cv::testing::CipherHostEnvironment;

inline Bytes Material(const std::string& password) { return Bytes(password.begin(), password.end()); }

inline Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The header block of a new AES volume of volumeSize bytes under the password.
inline Bytes NewHeaderBlock(const std::string& password, uint64_t volumeSize) {
    ImageHeader header{};
    EXPECT_EQ(Image_CreateHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, volumeSize, 512, &header),
              IMAGE_OK);
    const Bytes key = Material(password);
    uint32_t size = 0;
    EXPECT_EQ(Image_SaveHeader(&header, key.data(), uint32_t(key.size()), nullptr, &size), IMAGE_OK);
    Bytes block(size);
    EXPECT_EQ(Image_SaveHeader(&header, key.data(), uint32_t(key.size()), block.data(), &size), IMAGE_OK);
    return block;
}

// An image file: the header block, then a zeroed data area of dataBytes.
inline void MakeImage(const std::filesystem::path& path, const std::string& password, uint64_t volumeSize,
                      size_t dataBytes, mode_t mode = 0600) {
    Bytes file = NewHeaderBlock(password, volumeSize);
    file.resize(file.size() + dataBytes, 0);
    WriteFile(path, file);
    ::chmod(path.c_str(), mode);
}

// True when `needle` occurs anywhere in `haystack`.
inline bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace cvguard::testing
