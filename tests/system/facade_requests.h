#pragma once
// The drive facade's creation request as the stack tests make it: a new
// image of AES sectors whose key derivation uses SHA-256.
#include <cstdint>
#include <filesystem>

#include "client/drives/image_create_request.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"

namespace cv::system_test {

inline volume::ImageCreateRequest AesImageRequest(const std::filesystem::path& image, uint64_t bytes, uint32_t sizeMode,
                                                  uint32_t fileSystem) {
    volume::ImageCreateRequest request;
    request.path = image.string();
    request.size = bytes;
    request.SizeMode = sizeMode;
    request.fileSystem = fileSystem;
    request.keyAlgorithm = CVALGOPEN_GUID_AES;
    request.dataAlgorithm = CVALGOPEN_GUID_AES;
    request.hashAlgorithm = CVALGOPEN_GUID_SHA256;
    return request;
}

}  // namespace cv::system_test
