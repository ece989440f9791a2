// The decoy images on real image files: a key that opens the decoy mounts
// it (in the image's place with the exchange), a password that is the real
// one with three characters added re-keys the decoy, puts it in the image's
// place and destroys the real image before mounting, and nothing short of
// that ever changes a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "cvhub/mount/decoy_mount.h"
#include "cvhub/mount/tests/decoy_fixture.h"
#include "volume/helpers/file_moves.h"
#include "client/shell/shell_traces.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
// Registered during static initialisation, so the cipher host environment is set up before any
// test here runs; the pointer is kept only so that the call is made.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using testing::DecoyTest;
using testing::PasswordKey;

// With decoy mounting on, the decoy's own password, given after the fake refuses the first key,
// mounts the decoy. Without the exchange the decoy file itself is mounted and the image keeps its
// bytes; with it the image path is mounted and holds the decoy's bytes.
TEST_F(DecoyTest, AKeyThatOpensTheDecoyMountsItWhereTheImageWasAsked) {
    UseDecoyFolder(root() / "decoys");
    MakeImage(image_, "real-secret");
    MakeImage(decoy_, "decoy-word");
    const std::string image = Read(image_);
    const std::string decoy = Read(decoy_);
    ASSERT_EQ(volume::SetFalseMount(true), 0u);

    const struct {
        bool exchange;
        std::string mountedPath;  // the file the facade is asked to mount
        std::string atImage;      // what the image path holds afterwards
    } cases[] = {
        {false, decoy_, image},
        {true, image_, decoy},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(volume::SetFalseMountExchange(c.exchange), 0u);
        driver_.mounts.clear();
        // Each run makes two mounts at the fake: the refused first one and the decoy mount.
        EXPECT_EQ(Enter("decoy-word"), MountOutcome::kMounted) << c.exchange;
        EXPECT_TRUE(decoyMounted_);
        ASSERT_EQ(driver_.mounts.size(), 2u);
        EXPECT_EQ(driver_.mounts[1].request.imagePath, c.mountedPath);
        EXPECT_EQ(driver_.mounts[1].target, (MountTarget{21, ""})) << "at the chosen mount point";
        EXPECT_EQ(driver_.mounts[1].key, PasswordKey("decoy-word"));
        EXPECT_EQ(Read(image_), c.atImage);
        EXPECT_TRUE(boxes_.shown.empty());
        // The exchange swapped the two files; swapping them back puts the real image at image_
        // again for the steps that follow.
        if (c.exchange) {
            ASSERT_TRUE(volume::SwapFiles(image_, decoy_));
        }
    }
    EXPECT_FALSE(fs::exists(volume::GetAppDataFolder() + "a.lnk")) << "a decoy leaves no shortcut";

    // Off, the wrong key is only reported.
    ASSERT_EQ(volume::SetFalseMount(false), 0u);
    // Once decoy mounting is off, the decoy's password is only a wrong password: one refused mount
    // and the invalid-password box.
    driver_.mounts.clear();
    EXPECT_EQ(Enter("decoy-word"), MountOutcome::kStay);
    EXPECT_EQ(driver_.mounts.size(), 1u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"STR_INVALID_PASS"});
}

// Destroy mode is on and the decoy opens with the real password. The real password plus three
// characters re-keys the decoy with the entered text and moves it to the image path; the real
// image, moved to the decoy's place, is wiped and deleted.
TEST_F(DecoyTest, ThePasswordWithThreeCharactersAddedDestroysTheRealImage) {
    UseDecoyFolder(root() / "decoys");
    MakeImage(image_, "real-secret");
    MakeImage(decoy_, "real-secret");  // the decoy opens with the real password
    const std::string decoy = Read(decoy_);
    ASSERT_EQ(volume::SetFalseDestroy(true), 0u);

    EXPECT_EQ(Enter("real-secret!!!"), MountOutcome::kMounted);
    EXPECT_TRUE(decoyMounted_);
    EXPECT_FALSE(fs::exists(decoy_)) << "the real image, moved to the decoy's place, is wiped and deleted";
    EXPECT_TRUE(Opens(image_, "real-secret!!!")) << "the decoy stands at the image path, re-keyed";
    EXPECT_FALSE(Opens(image_, "real-secret"));
    // It is the same size as the original decoy, so the file at the image path is the decoy and
    // not the real image.
    EXPECT_EQ(Read(image_).size(), decoy.size());
    ASSERT_EQ(driver_.mounts.size(), 2u);
    EXPECT_EQ(driver_.mounts[1].request.imagePath, image_);
    EXPECT_EQ(driver_.mounts[1].key, PasswordKey("real-secret!!!"));
    EXPECT_TRUE(boxes_.shown.empty());
}

// Both destroy modes are on and a key file exists, yet each case ends as a plain wrong password
// and no file changes, the key file included.
TEST_F(DecoyTest, NothingShortOfTheDestroyingPasswordChangesAFile) {
    UseDecoyFolder(root() / "decoys");
    MakeImage(image_, "abc");
    MakeImage(decoy_, "abc");
    const fs::path keyFile = root() / "keys/k.kcp";
    WriteFile(keyFile, std::string(64, 'k'));
    ASSERT_EQ(volume::SetFalseDestroy(true), 0u);
    ASSERT_EQ(volume::SetFalseDestroyKey(true), 0u);
    const std::string image = Read(image_);
    const std::string decoy = Read(decoy_);

    const struct {
        const char* what;
        std::string password;
        uint32_t keyMode;
    } cases[] = {
        {"three characters", "abc", volume::kKeyModePassword},
        {"three characters that are the real one with none added", "abc", volume::kKeyModePassword},
        {"two characters", "ab", volume::kKeyModePassword},
        {"three characters beside a key file", "xyz", volume::kKeyModePassword | volume::kKeyModeKeyFile},
        {"no password", "", volume::kKeyModeKeyFile},
        {"a password whose shorter form opens nothing", "wrong-password", volume::kKeyModePassword},
    };
    // Set once for all cases; only the cases whose mode includes the key file use it.
    keys_.keyFile = keyFile.string();
    for (const auto& c : cases) {
        boxes_.shown.clear();
        driver_.mounts.clear();
        // "wrong-password" without its last three characters is "wrong-passw", which opens neither
        // file, so it also stays a wrong password.
        EXPECT_EQ(Enter(c.password, c.keyMode), MountOutcome::kStay) << c.what;
        EXPECT_EQ(driver_.mounts.size(), 1u) << c.what;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"STR_INVALID_PASS"}) << c.what;
        EXPECT_EQ(Read(image_), image) << c.what;
        EXPECT_EQ(Read(decoy_), decoy) << c.what;
        EXPECT_EQ(Read(keyFile), std::string(64, 'k')) << c.what;
    }
}

// DecoyPathOf gives the same-named file in the decoy folder. It is empty when no folder is set, or
// when the folder is the image's own.
TEST_F(DecoyTest, NoDecoyFolderOrTheImageInItIsNoDecoy) {
    MakeImage(image_, "real-secret");
    EXPECT_EQ(DecoyPathOf(image_), "");
    UseDecoyFolder(root() / "disks");
    EXPECT_EQ(DecoyPathOf(image_), "") << "the image is its own decoy's path";
    // A trailing slash on the folder still gives decoys/a.grd.
    ASSERT_EQ(volume::SetFalseDir((root() / "decoys/").string()), 0u);
    EXPECT_EQ(DecoyPathOf(image_), (root() / "decoys/a.grd").string());
    ASSERT_EQ(volume::SetFalseDestroy(true), 0u);
    // The decoy path is known but no file is there, so the destroying password ends as a wrong
    // password and the real image still opens.
    EXPECT_EQ(Enter("real-secret!!!"), MountOutcome::kStay) << "a decoy that does not exist";
    EXPECT_TRUE(Opens(image_, "real-secret"));
}

}  // namespace
}  // namespace cv::hub
