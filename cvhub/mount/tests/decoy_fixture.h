#pragma once
// Images for the decoy tests: a real image and its decoy, each made with the
// key material of a password, on the real cipher host, in a state root of
// the test's own, with the Mount steps run over a recording drive facade.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "cvhub/mount/mount_procedure.h"
#include "cvhub/mount/tests/mount_fakes.h"
#include "platform/files/share_file.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/headerfile/change_password.h"
#include "volume/imagefile/create_image.h"
#include "volume/settings/settings_store.h"

namespace cv::hub::testing {

// UTF-16LE of an ASCII password: its key material alone.
inline std::vector<uint8_t> PasswordKey(const std::string& password) {
    std::vector<uint8_t> bytes;
    for (const char c : password) bytes.insert(bytes.end(), {uint8_t(c), 0});
    return bytes;
}

class DecoyTest : public volume::testing::UserRootTest {
protected:
    class NoView : public MountView {
        void FocusImagePath() override {}
        void FocusMountPoint() override {}
    };

    void SetUp() override {
        UserRootTest::SetUp();
        Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
        image_ = (root() / "disks/a.grd").string();
        std::filesystem::create_directories(root() / "disks");
    }
    // The decoy folder, and the decoy of the image in it.
    std::string UseDecoyFolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        EXPECT_EQ(volume::SetFalseDir(folder.string()), 0u);
        decoy_ = (folder / "a.grd").string();
        return decoy_;
    }
    static void MakeImage(const std::string& path, const std::string& password, uint32_t sectors = 64) {
        files::File file;
        ASSERT_EQ(files::File::Open(path, files::kRead | files::kWrite, files::kShareRead,
                                    files::Disposition::kCreateAlways, file),
                  0u);
        const std::vector<uint8_t> key = PasswordKey(password);
        ImageCryptContext context{};
        uint32_t headerLength = 0;
        ASSERT_TRUE(volume::CreateFileImage(file, sectors, volume::kSizeRandomFill, CVALGOPEN_GUID_AES,
                                            CVALGOPEN_GUID_AES, key.data(), uint32_t(key.size()), CVALGOPEN_GUID_SHA256,
                                            &context, {}, false, &headerLength));
        Image_DestroyCryptContext(&context);
    }
    static bool Opens(const std::string& path, const std::string& password) {
        const std::vector<uint8_t> key = PasswordKey(password);
        return volume::ChangePassword(path, key.data(), uint32_t(key.size()), nullptr, 0, false) ==
               volume::kChangePasswordOk;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The Mount steps with the password entered; the facade refuses the
    // first key as wrong and takes the next.
    MountOutcome Enter(const std::string& password, uint32_t keyMode = volume::kKeyModePassword) {
        keys_.keyMode = keyMode;
        keys_.password = password;
        driver_.statuses = {volume::kDriveInvalidPassword};
        NoView view;
        MountProcedure procedure(driver_, keys_, view, nullptr);
        const MountOutcome outcome = procedure.Run({image_, "X:", false, false});
        decoyMounted_ = procedure.MountedDecoy();
        return outcome;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_.shown) texts.push_back(box.text);
        return texts;
    }

    std::string image_;
    std::string decoy_;
    FakeDriver driver_;
    FakeKeys keys_;
    volume::testing::RecordingBoxes boxes_;
    bool decoyMounted_ = false;
};

}  // namespace cv::hub::testing
