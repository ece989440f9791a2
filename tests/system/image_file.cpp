#include "tests/system/image_file.h"

#include "cvguard/tests/image_fixture.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {

void MakeImageFile(const std::filesystem::path& path, std::string_view password, uint64_t volumeSize, mode_t mode) {
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
    cvguard::testing::MakeImage(path, std::string(key.begin(), key.end()), volumeSize, 0, mode);
    Crypt_End();
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + volumeSize);
}

}  // namespace cv::system_test
