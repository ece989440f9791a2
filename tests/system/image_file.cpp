#include "tests/system/image_file.h"

#include "tests/support/image_fixture.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "volume/image_header.h"

namespace cv::system_test {
namespace {

AlgorithmName Describe(const CryptGuid& algorithm, bool hash) {
    CryptAlgoInfo info{};
    if (Crypt_QueryAlgoMode(algorithm, hash ? CRYPT_MODE_NONE : CRYPT_MODE_CBC, &info) != CRYPT_OK) return {};
    return {info.algorithmName, (hash ? info.blockSize : info.keySize) * 8};
}

}  // namespace

void MakeImageFile(const std::filesystem::path& path, std::string_view password, uint64_t volumeSize, mode_t mode) {
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
    cvguard::testing::MakeImage(path, std::string(key.begin(), key.end()), volumeSize, 0, mode);
    Crypt_End();
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + volumeSize);
}

std::optional<ImageAlgorithms> ReadImageAlgorithms(const std::filesystem::path& path, std::string_view password) {
    return ReadImageAlgorithms(path, PasswordKeyMaterial(password));
}

std::optional<ImageAlgorithms> ReadImageAlgorithms(const std::filesystem::path& path, std::span<const uint8_t> key) {
    const cvguard::testing::Bytes file = cvguard::testing::ReadFile(path);
    Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
    ImageHeader header{};
    std::optional<ImageAlgorithms> algorithms;
    if (Image_LoadHeader(file.data(), uint32_t(std::min<size_t>(file.size(), 1u << 20)), key.data(),
                         uint32_t(key.size()), &header) == IMAGE_OK) {
        algorithms = ImageAlgorithms{Describe(header.KeyAlgo, false), Describe(header.DataAlgo, false),
                                     Describe(header.HashAlgo, true)};
    }
    Crypt_End();
    return algorithms;
}

}  // namespace cv::system_test
