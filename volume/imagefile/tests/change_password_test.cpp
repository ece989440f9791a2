// Changing an image's key: the old key must open the header, a test changes
// nothing, a change re-keys only the header, and a mounted (locked) image
// is refused.
#include "volume/headerfile/change_password.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "platform/base/last_error.h"
#include "platform/files/share_file.h"
#include "volume/image_header.h"
#include "volume/imagefile/create_image.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume {
namespace {

// Registers the cipher host environment once for the whole test program, before any test runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using Bytes = std::vector<uint8_t>;
// The old key is the UTF-16LE bytes of a short text, 16 bytes in all.
const Bytes kOld{'o', 0, 'l', 0, 'd', 0, '-', 0, 'k', 0, 'e', 0, 'y', 0, '1', 0};
// The new key is 70 equal bytes, a different length from the old one.
const Bytes kNew(70, 0x5A);

class ChangePasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
        folder_ = std::filesystem::temp_directory_path() / ("cvchange." + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        image_ = (folder_ / "a.grd").string();
        files::File file;
        ASSERT_EQ(files::File::Open(image_, files::kRead | files::kWrite, files::kShareRead,
                                    files::Disposition::kCreateAlways, file),
                  0u);
        ImageCryptContext context{};
        uint32_t headerLength = 0;
        // 64 sectors of random fill give a file of 512 + 64 × 512 = 33280 bytes.
        ASSERT_TRUE(CreateFileImage(file, 64, kSizeRandomFill, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES, kOld.data(),
                                    uint32_t(kOld.size()), CVALGOPEN_GUID_SHA256, &context, {}, false, &headerLength));
        // Only the file is needed, so the context is destroyed right away.
        Image_DestroyCryptContext(&context);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    Bytes Read() const {
        std::ifstream in(image_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // A null `to` makes the call a test of `from` only: the new key is empty and the last argument
    // is false.
    int Change(const Bytes& from, const Bytes* to) const {
        return ChangePassword(image_, from.data(), uint32_t(from.size()), to ? to->data() : nullptr,
                              to ? uint32_t(to->size()) : 0, to != nullptr);
    }

    std::filesystem::path folder_;
    std::string image_;
};

TEST_F(ChangePasswordTest, TheNewKeyReplacesTheOldOneInTheHeaderOnly) {
    const Bytes before = Read();
    EXPECT_EQ(Change(kOld, nullptr), kChangePasswordOk);
    EXPECT_EQ(Change(kNew, nullptr), kChangePasswordWrongKey);
    EXPECT_EQ(Change(kNew, &kOld), kChangePasswordWrongKey);
    // A failed key and a mere test must both leave every byte of the file as it was.
    EXPECT_EQ(Read(), before) << "a wrong key and a test change nothing";

    EXPECT_EQ(Change(kOld, &kNew), kChangePasswordOk);
    EXPECT_EQ(Change(kNew, nullptr), kChangePasswordOk);
    EXPECT_EQ(Change(kOld, nullptr), kChangePasswordWrongKey);
    const Bytes after = Read();
    ASSERT_EQ(after.size(), before.size());
    // The first 512 bytes, the header block, must differ after the re-key.
    EXPECT_NE(Bytes(after.begin(), after.begin() + 512), Bytes(before.begin(), before.begin() + 512));
    // Everything from offset 8192 to the end must match byte for byte.
    EXPECT_EQ(Bytes(after.begin() + 8192, after.end()), Bytes(before.begin() + 8192, before.end()))
        << "the data area stays";
}

TEST_F(ChangePasswordTest, WhatCannotBeReadOrLockedFails) {
    // A reader holds the image: a test still works, a change is refused.
    files::File reader;
    ASSERT_EQ(files::File::Open(image_, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, reader),
              0u);
    EXPECT_EQ(Change(kOld, nullptr), kChangePasswordOk);
    // While a reader has the file open, a change must be refused even though a test with the same
    // key passes.
    EXPECT_EQ(Change(kOld, &kNew), kChangePasswordFailed);
    EXPECT_EQ(GetLastError(), 32u);
    reader.Close();

    const auto shortFile = folder_ / "short.grd";
    std::filesystem::copy_file(image_, shortFile);
    // The copy is cut to 8191 bytes, one short of 8192, so it must be refused.
    std::filesystem::resize_file(shortFile, 8191);
    EXPECT_EQ(ChangePassword(shortFile.string(), kOld.data(), uint32_t(kOld.size()), nullptr, 0, false),
              kChangePasswordFailed);
    EXPECT_EQ(ChangePassword((folder_ / "missing.grd").string(), kOld.data(), uint32_t(kOld.size()), nullptr, 0, false),
              kChangePasswordFailed);
    EXPECT_EQ(GetLastError(), 2u);
    // A folder's path is passed where a file is expected.
    EXPECT_EQ(ChangePassword(folder_.string(), kOld.data(), uint32_t(kOld.size()), nullptr, 0, false),
              kChangePasswordFailed)
        << "a folder";
}

}  // namespace
}  // namespace cv::volume
