// GetTokenSig on SoftHSM2 tokens through the real token layer and the
// PKCS #11 plug-in (the tests' shim module between): the image key object
// that opens an image is found among objects that do not, and no token or
// two tokens find nothing.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <cstring>
#include <filesystem>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/dialog_driver.h"
#include "cvhub/options/token_sig.h"
#include "platform/files/share_file.h"
#include "platform/library/shared_library.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "tests/tokens/softhsm_tokens.h"
#include "volume/imagefile/create_image.h"
#include "volume/keys/token_api.h"
#include "volume/settings/key_path_settings.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using token_test::BytesOf;
using token_test::kUserPin;

// Registers the cipher host environment during static initialization, before any test runs; the
// returned pointer is not used again.
const auto* const kCipherHost = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);

// Byte i is first + 7·i modulo 256; for first 0x40 the bytes run 0x40, 0x47, 0x4E and so on, and
// byte 36 wraps to 0x3C, so each `first` gives a different key.
std::vector<uint8_t> KeyBytes(uint8_t first) {
    std::vector<uint8_t> key(64);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(first + i * 7);
    return key;
}

class TokenSigTest : public volume::testing::UserRootTest {
protected:
    void SetUp() override {
        std::string why;
        const std::string module = token_test::SoftHsmModule(&why);
        // Without a SoftHSM module the test is skipped, and `why` gives the reason.
        if (module.empty()) GTEST_SKIP() << why;
        UserRootTest::SetUp();
        // The statics keep one bound token layer for the whole process; it is bound only while
        // GetTokenApi does not already return this api.
        static lib::SharedLibrary layer;
        static volume::TokenApi api{};
        if (volume::GetTokenApi() != &api) {
            ASSERT_TRUE(volume::BindTokenLayer(layer, cv::testing::DistDir() + "/libcvfob.so", api));
            volume::SetTokenApi(&api);
        }
        softhsm_.emplace(root(), module);
        shim_.emplace(root(), module);
        CvtDeviceInfo device{};
        // Points the key path settings at "pkcs11.so" with the shim's settings, so the token layer
        // goes through the shim to SoftHSM.
        std::strcpy(device.fileName, "pkcs11.so");
        const std::vector<uint8_t> settings = token_test::ShimControl::Settings();
        ASSERT_EQ(volume::SetKeyPathSettings(&device, settings.data(), settings.size()), 0u);
        // The layer's PIN requests, answered as they come.
        QObject::connect(&answers_, &QTimer::timeout, [] {
            QWidget* top = cvfob::testing::TopDialog();
            // Only a top dialog named "101" is answered: kUserPin goes into field 1006 and button
            // 1 is pressed.
            if (top == nullptr || top->objectName() != QStringLiteral("101")) return;
            cvfob::testing::Fill(top, 1006, kUserPin);
            cvfob::testing::Press(top, 1);
        });
        // Polls every 20 ms for a PIN request.
        answers_.start(20);
        image_ = (root() / "disk.grd").string();
        // The image is made with KeyBytes(0x40), the same bytes the tests store in "Idisk".
        MakeImage(image_, KeyBytes(0x40));
    }
    void TearDown() override {
        // The answering timer stops before the base teardown removes the user root.
        answers_.stop();
        UserRootTest::TearDown();
    }

    static void MakeImage(const std::string& path, const std::vector<uint8_t>& key) {
        // The default plugin is set before the image is created.
        Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
        files::File file;
        ASSERT_EQ(files::File::Open(path, files::kRead | files::kWrite, files::kShareRead,
                                    files::Disposition::kCreateAlways, file),
                  0u);
        ImageCryptContext context{};
        uint32_t headerLength = 0;
        ASSERT_TRUE(volume::CreateFileImage(file, 64, volume::kSizeRandomFill, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES,
                                            key.data(), uint32_t(key.size()), CVALGOPEN_GUID_SHA256, &context, {},
                                            false, &headerLength));
        // The crypt context filled by CreateFileImage is released here.
        Image_DestroyCryptContext(&context);
    }
    // A key object as the plug-in keeps it: its flags in the open, its 64 bytes private.
    void PutObject(const std::string& serial, const std::string& name, const std::vector<uint8_t>& key) const {
        // The label keeps the name's terminating NUL, since it holds name.size() + 1 characters.
        const std::vector<uint8_t> label = BytesOf(std::string(name.c_str(), name.size() + 1));
        // Explicit lengths keep the embedded NUL in each object's prefix.
        ASSERT_TRUE(softhsm_->Put(serial, BytesOf(std::string("CVFlags\0", 8)), label, false,
                                  std::vector<uint8_t>{1, 0, 0, 0}));
        ASSERT_TRUE(softhsm_->Put(serial, BytesOf(std::string("CVObjects\0", 10)), label, true, key));
    }
    std::pair<bool, std::string> Sig() const {
        char out[kTokenSigSize];
        // Filling with 'x' shows whether GetTokenSig zeroes the buffer and terminates it within
        // its 64 bytes.
        std::memset(out, 'x', sizeof out);
        const bool found = GetTokenSig(nullptr, out, image_.c_str());
        EXPECT_EQ(out[kTokenSigSize - 1], '\0');
        // strnlen stops at the buffer's end even if no NUL was written.
        return {found, std::string(out, strnlen(out, sizeof out))};
    }

    std::optional<token_test::SoftHsm> softhsm_;
    std::optional<token_test::ShimControl> shim_;
    std::string image_;
    QTimer answers_;
    volume::testing::RecordingBoxes boxes_;
};

TEST_F(TokenSigTest, TheImageKeyObjectThatOpensTheImageIsNamedWithItsToken) {
    const std::string serial = softhsm_->CreateToken("keys");
    ASSERT_FALSE(serial.empty());
    PutObject(serial, "Iother", KeyBytes(0x10));
    PutObject(serial, "Pdisk", KeyBytes(0x40));  // the right bytes, but no image key
    PutObject(serial, "Idisk", KeyBytes(0x40));
    // Only "Idisk" qualifies: "Iother" holds other bytes and "Pdisk" does not start with "I".
    EXPECT_EQ(Sig(), std::make_pair(true, serial + ":Idisk"));

    // Remaking the image with KeyBytes(0x70) leaves no stored object that opens it.
    MakeImage(image_, KeyBytes(0x70));
    EXPECT_EQ(Sig(), std::make_pair(false, std::string())) << "no object opens the image";
}

TEST_F(TokenSigTest, NoTokenOrTwoTokensFindNothing) {
    EXPECT_EQ(Sig(), std::make_pair(false, std::string())) << "no token";
    const std::string first = softhsm_->CreateToken("first");
    const std::string second = softhsm_->CreateToken("second");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    PutObject(first, "Idisk", KeyBytes(0x40));
    // A second token makes the search give up, even though the first token holds the right object.
    EXPECT_EQ(Sig(), std::make_pair(false, std::string())) << "two tokens";
}

}  // namespace
}  // namespace cv::hub
