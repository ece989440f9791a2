/*
 * Test helpers that make an image file with the product's image code and read one back. Each
 * function loads the crypt plug-ins from the distribution folder, does its work, then calls
 * Crypt_End, so plug-ins stay loaded for only one call. The readers open the header with the
 * password's key material and return nothing when it does not open.
 */
#include "tests/system/image_file.h"

#include <algorithm>

#include "tests/support/image_fixture.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "volume/image_crypt.h"
#include "volume/image_header.h"

namespace cv::system_test {
namespace {

AlgorithmName Describe(const CryptGuid& algorithm, bool hash) {
    CryptAlgoInfo info{};
    // A hash is queried with no mode and a cipher in CBC mode. A failed query gives an empty name
    // and 0 bits.
    if (Crypt_QueryAlgoMode(algorithm, hash ? CRYPT_MODE_NONE : CRYPT_MODE_CBC, &info) != CRYPT_OK) return {};
    // The host reports sizes in bytes, so a 32-byte key becomes 256 bits.
    return {info.algorithmName, (hash ? info.blockSize : info.keySize) * 8};
}

}  // namespace

void MakeImageFile(const std::filesystem::path& path, std::string_view password, uint64_t volumeSize, mode_t mode) {
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
    cvguard::testing::MakeImage(path, std::string(key.begin(), key.end()), volumeSize, 0, mode);
    Crypt_End();
    // MakeImage writes only the header. Growing the file by volumeSize adds the data area after
    // it.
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
    // Only the first 1 MiB is handed to the header loader, which also keeps the uint32_t cast from
    // overflowing.
    if (Image_LoadHeader(file.data(), uint32_t(std::min<size_t>(file.size(), 1u << 20)), key.data(),
                         uint32_t(key.size()), &header) == IMAGE_OK) {
        algorithms = ImageAlgorithms{Describe(header.KeyAlgo, false), Describe(header.DataAlgo, false),
                                     Describe(header.HashAlgo, true)};
    }
    Crypt_End();
    return algorithms;
}

std::optional<std::vector<uint8_t>> DecryptedImageData(const std::filesystem::path& path, std::string_view password) {
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    const cvguard::testing::Bytes file = cvguard::testing::ReadFile(path);
    Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
    std::optional<std::vector<uint8_t>> data;
    ImageHeader header{};
    ImageCryptContext context{};
    if (Image_LoadHeader(file.data(), uint32_t(std::min<size_t>(file.size(), 1u << 20)), key.data(),
                         uint32_t(key.size()), &header) == IMAGE_OK &&
        header.HeaderLength <= file.size() && Image_CreateCryptContext(&header, &context) == 0) {
        std::vector<uint8_t> bytes(file.begin() + header.HeaderLength, file.end());
        const uint64_t volumeSize = header.VolumeSize;  // packed: read by value
        // Keeps whole 512-byte sectors, no more than VolumeSize: 1000 bytes past the header become
        // 512.
        bytes.resize(std::min<size_t>(bytes.size(), volumeSize) / 512 * 512);
        // Decrypts from sector 0, and data is set only when decryption succeeds.
        if (Image_DecryptSectors(&context, bytes.data(), uint32_t(bytes.size() / 512), 0) == 0) data = std::move(bytes);
        Image_DestroyCryptContext(&context);
    }
    Crypt_End();
    return data;
}

}  // namespace cv::system_test
