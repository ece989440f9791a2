// The mount dialog on the installed road: the driver host and the mount
// service run as root, the dialog as a user, driven through its widgets
// offscreen. Images made with each key source and their combinations are
// mounted at a letter and at a folder whose name holds a colon, and a file
// is written and read back there; parameters with a key file mount without
// the dialog; a wrong password keeps the input; a file the user may not
// write is mounted read-only after the question; a decoy image opens with
// "FalseMount". With SoftHSM2, root chooses the PKCS #11 plug-in in the key
// manager's dialog (with the tests' shim, or SoftHSM2's own module, as its
// module) and images keyed by a token object mount too, and a header backed
// up to an "H" object and restored after a key change makes the old password
// mount again. Needs root, FUSE, loop devices, mkfs.fat
// and fusefat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/mount/mount_dialog.h"
#include "platform/volumes/drive_letters.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/text_files.h"
#include "client/drives/virtual_driver.h"
#include "tests/tokens/pcscd_stack.h"
#include "tests/tokens/token_installation.h"
#include "volume/headerfile/change_password.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/token_header_objects.h"
#include "tests/support/recording_boxes.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using volume::VirtualDriver;

// A file written on the disk at the folder reads back.
bool RoundTrip(const fs::path& folder) {
    return WriteText(folder / "note.txt", "written through the mount dialog") &&
           Text(folder / "note.txt") == "written through the mount dialog";
}

// Mounts with the parameters at the letter; 0 when the dialog stayed
// hidden and a file written there read back, else the failed step.
uint32_t MountWithoutDialog(hub::MountParams params, char letter) {
    EnsureApplication();
    hub::FacadeMountDriver driver;
    hub::CMount dialog(driver);
    params.mountPoint = *hub::LetterTarget(letter);
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = dialog.window() != nullptr;
        if (shown) dialog.EndDialog(-2);
    });
    if (dialog.Mount(nullptr, &params) != hub::kMountDialogMounted || shown) return 1;
    if (!RoundTrip(DriveFolder(letter))) return 2;
    return uint32_t(VirtualDriver().UnmountMountPoint((std::string(1, letter) + ":").c_str(), false));
}

TEST_F(MountDialogRoadTest, EachKeySourceMountsAtALetterAndAtAFolder) {
    const fs::path folder = UserFolder("disk:one");
    const struct {
        const char* what;
        std::string password;
        bool keyFile;
        std::string point;
        fs::path shownAt;
    } cases[] = {
        {"a password at a letter", "password-one", false, "X:", DriveFolder('X')},
        {"a key file at a folder with a colon", "", true, folder.string(), folder},
        {"a password and a key file at a letter", "password-two", true, "Y:", DriveFolder('Y')},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string keyFile = c.keyFile ? keyFile_.string() : std::string();
        const fs::path image = NewImage(home_ / ("image" + std::to_string(++n) + ".grd"), c.password, keyFile);
        EXPECT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      const int result = MountThroughDialog({image.string(), c.point, c.password, keyFile});
                      if (result != hub::kMountDialogMounted) return 100 + uint32_t(result + 10);
                      if (!VirtualDriver().IsImageMounted(image.c_str())) return 2;
                      if (!RoundTrip(c.shownAt)) return 3;
                      volume::KeyModeSetting saved;
                      if (!saved.LoadForImage(image.string()) || saved.KeyFilePath() != keyFile) return 4;
                      const uint32_t letter = volume::GetDriveParameters(image.string());
                      if (letter != (c.point.size() == 2 ? uint32_t(c.point[0]) : 0u)) return 5;
                      return uint32_t(VirtualDriver().UnmountMountPoint(c.point.c_str(), false));
                  }),
                  0u)
            << c.what;
    }
    EXPECT_NE(Logs().find("Success. Image is mounted"), std::string::npos);

    // Parameters with a key file and no password mount without the dialog.
    const fs::path image = home_ / "image2.grd";
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  hub::MountParams params;
                  params.useKeyFile = true;
                  params.keyFilePath = keyFile_.string();
                  params.imagePath = image.string();
                  return MountWithoutDialog(params, 'W');
              }),
              0u);
}

TEST_F(MountDialogRoadTest, RefusedMountsKeepTheInputAndAFileTheUserMayNotWriteMountsReadOnly) {
    const fs::path image = NewImage(home_ / "a.grd", "right-password", "");
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  uint32_t kept = 1;
                  const int result =
                      MountThroughDialog({image.string(), "X:", "wrong-password", ""}, [&](hub::CMount& dialog) {
                          if (boxes.shown.size() == 1 && boxes.shown[0].text == "STR_INVALID_PASS" &&
                              Edit(dialog, 1150)->text() == QStringLiteral("wrong-password") &&
                              Edit(dialog, 1082)->text().toStdString() == image.string()) {
                              kept = 0;
                          }
                          Button(dialog, 1081)->click();
                      });
                  if (result != hub::kMountDialogCancelled) return 2;
                  if (VirtualDriver().GetMountedDrivesMask() != 0) return 3;
                  return kept;
              }),
              0u);

    // Mount points the mount refuses: the dialog names them and keeps them.
    const fs::path full = UserFolder("full");
    ASSERT_TRUE(WriteText(full / "here.txt", "x"));
    const fs::path file = home_ / "plain.txt";
    ASSERT_TRUE(WriteText(file, "x"));
    for (const fs::path& point : {full, file}) {
        EXPECT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      uint32_t kept = 1;
                      const int result = MountThroughDialog(
                          {image.string(), point.string(), "right-password", ""}, [&](hub::CMount& dialog) {
                              if (boxes.shown.size() == 1 &&
                                  boxes.shown[0].text == "Folder for mount is not empty NTFS folder" &&
                                  Edit(dialog, 3060)->text().toStdString() == point.string()) {
                                  kept = 0;
                              }
                              Button(dialog, 1081)->click();
                          });
                      if (result != hub::kMountDialogCancelled) return 2;
                      return VirtualDriver().GetMountedImages().empty() ? kept : 3;
                  }),
                  0u)
            << point;
    }

    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  boxes.Answer(volume::kIdOk);
                  if (MountThroughDialog({image.string(), "X:", "right-password", ""}) != hub::kMountDialogMounted) {
                      return 1;
                  }
                  // The question, then where the files are.
                  if (boxes.shown.size() != 2 || boxes.shown[0].text != "STR_MOUNT_READONLY" ||
                      !boxes.shown[1].text.starts_with("STR_MOUNTED_FILES_IN\n" + DriveFolder('X').string())) {
                      return 2;
                  }
                  if (!fs::exists(DriveFolder('X'))) return 3;
                  if (WriteText(DriveFolder('X') / "new.txt", "x")) return 4;  // read-only
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u);
    EXPECT_NE(Logs().find("User agrees to mount it as read-only then"), std::string::npos);
}

TEST_F(MountDialogRoadTest, ADecoyOpensWithItsPasswordWhereTheImageWasAsked) {
    const fs::path decoys = UserFolder("decoys");
    const fs::path image = NewImage(home_ / "a.grd", "right-password", "");
    const fs::path decoy = NewImage(decoys / "a.grd", "decoy-password", "");
    ASSERT_EQ(volume::SetFalseDir(decoys.string()), 0u);
    ASSERT_EQ(volume::SetFalseMount(true), 0u);
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  if (MountThroughDialog({image.string(), "V:", "decoy-password", ""}) != hub::kMountDialogMounted) {
                      return 1;
                  }
                  if (!VirtualDriver().IsImageMounted(decoy.c_str())) return 2;
                  if (VirtualDriver().IsImageMounted(image.c_str())) return 3;
                  if (!RoundTrip(DriveFolder('V'))) return 4;
                  if (fs::exists(volume::GetAppDataFolder() + "a.lnk")) return 5;
                  return uint32_t(VirtualDriver().UnmountMountPoint("V:", false));
              }),
              0u);
}

TEST_F(MountDialogTokenRoadTest, ATokenChosenInTheKeyManagerKeysImagesMountedFromTheDialogAndFromParameters) {
    const std::string object = "Ikey1";
    std::string value(64, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = char(i * 53 + 7);
    EXPECT_EQ(StoreObject(object, value), 1u) << "stored without a token device chosen";

    ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
    HandTokenToUser();
    // The next token operation of another process uses the chosen plug-in.
    ASSERT_EQ(StoreObject(object, value), 0u);
    const std::vector<uint8_t> label = token_test::BytesOf(object + std::string(1, '\0'));
    const std::vector<token_test::RawObject> stored = softhsm_->Objects(serial_, token_test::kUserPin);
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const token_test::RawObject& raw) {
        return raw.label == label && raw.isPrivate && raw.value == token_test::BytesOf(value);
    })) << "the object is not on the token";

    const fs::path folder = UserFolder("token:disk");
    const struct {
        const char* what;
        bool keyFile;
        std::string point;
        fs::path shownAt;
    } cases[] = {
        {"a token object at a letter", false, "X:", DriveFolder('X')},
        {"a token object and a key file at a folder with a colon", true, folder.string(), folder},
    };
    int n = 0;
    fs::path withKeyFile;
    for (const auto& c : cases) {
        const std::string keyFile = c.keyFile ? keyFile_.string() : std::string();
        const fs::path image = NewImage(home_ / ("token" + std::to_string(++n) + ".grd"), "", keyFile, object);
        if (c.keyFile) withKeyFile = image;
        EXPECT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      TokenUser tokenUser;
                      const int result = MountThroughDialog({image.string(), c.point, "", keyFile, "key1"});
                      if (result != hub::kMountDialogMounted) return 100 + uint32_t(result + 10);
                      if (!VirtualDriver().IsImageMounted(image.c_str())) return 2;
                      if (!RoundTrip(c.shownAt)) return 3;
                      if (tokenUser.answered() == 0) return 4;  // the private object needs the PIN
                      return uint32_t(VirtualDriver().UnmountMountPoint(c.point.c_str(), false));
                  }),
                  0u)
            << c.what;
    }

    // Parameters with the token object and a key file mount without the dialog.
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  hub::MountParams params;
                  params.useToken = true;
                  params.objectName = object;
                  params.useKeyFile = true;
                  params.keyFilePath = keyFile_.string();
                  params.imagePath = withKeyFile.string();
                  const uint32_t mounted = MountWithoutDialog(params, 'W');
                  return mounted == 0 && tokenUser.answered() == 0 ? 5 : mounted;
              }),
              0u);
}

// SoftHSM2's own module, typed into the plug-in's settings dialog: the
// module lists its free slot's blank token beside the test's, which is then
// the one token.
using MountDialogModuleRoadTest = MountDialogTokenRoadTest;

TEST_F(MountDialogModuleRoadTest, SoftHsmsOwnModuleKeysAnImageMountedFromTheDialog) {
    ASSERT_EQ(As(0, [this] { return ChooseTokenPluginInKeyManager("PKCS #11", softhsm_->module()); }), 0u);
    HandTokenToUser();
    const std::string object = "Ireal";
    std::string value(64, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = char(i * 29 + 3);
    ASSERT_EQ(StoreObject(object, value), 0u);
    const fs::path image = NewImage(home_ / "real.grd", "", "", object);
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  const int result = MountThroughDialog({image.string(), "X:", "", "", "real"});
                  if (result != hub::kMountDialogMounted) return 100 + uint32_t(result + 10);
                  if (!RoundTrip(DriveFolder('X'))) return 3;
                  if (tokenUser.answered() == 0) return 4;  // the private object needs the PIN
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u);
}

TEST_F(MountDialogTokenRoadTest, AHeaderBackedUpToAnObjectMakesTheOldPasswordMountTheImageAgain) {
    const fs::path image = NewImage(home_ / "kept.grd", "old-password", "");
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  if (MountThroughDialog({image.string(), "X:", "old-password", ""}) != hub::kMountDialogMounted) {
                      return 1;
                  }
                  if (!WriteText(DriveFolder('X') / "before.txt", "written before the key change")) return 2;
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u);
    ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
    HandTokenToUser();
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  const std::vector<uint8_t> oldKey = KeyOf("old-password", "", "");
                  const std::vector<uint8_t> newKey = KeyOf("new-password", "", "");
                  std::vector<uint8_t> block;
                  if (volume::CopyImageFileHeader(image, oldKey.data(), uint32_t(oldKey.size()), block) != 0) {
                      return 1;
                  }
                  volume::TokenHeaderObjects objects(nullptr);
                  if (!volume::WriteHeaderObject(objects, "road backup", block)) return 2;
                  if (volume::ChangePassword(image.c_str(), oldKey.data(), uint32_t(oldKey.size()), newKey.data(),
                                             uint32_t(newKey.size()), true) != volume::kChangePasswordOk ||
                      volume::ChangePassword(image.c_str(), oldKey.data(), uint32_t(oldKey.size()), nullptr, 0,
                                             false) != volume::kChangePasswordWrongKey) {
                      return 3;
                  }
                  std::vector<uint8_t> restored;
                  if (!volume::ReadHeaderObject(objects, "road backup", restored) || restored != block) return 4;
                  if (volume::RestoreImageHeader(image, restored).status != volume::RestoreStatus::kRestored) return 5;
                  return 0;
              }),
              0u);
    // The object holds the block now back at the start of the image.
    const std::vector<token_test::RawObject> stored = softhsm_->Objects(serial_, token_test::kUserPin);
    const auto object = std::find_if(stored.begin(), stored.end(), [](const token_test::RawObject& raw) {
        return raw.application == token_test::BytesOf(std::string("CVObjects\0", 10)) &&
               raw.label == token_test::BytesOf(std::string("Hroad backup\0", 13));
    });
    ASSERT_NE(object, stored.end()) << ::testing::PrintToString(stored);
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> start(object->value.size());
    in.read(reinterpret_cast<char*>(start.data()), std::streamsize(start.size()));
    EXPECT_TRUE(in && start.size() % 512 == 0 && start.size() >= 512 && object->value == start);

    // The old password mounts the image again, the file written before the
    // key change still there; the new password no longer opens it.
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  if (MountThroughDialog({image.string(), "X:", "new-password", ""}) != -3) return 1;
                  if (boxes.shown.size() != 1 || boxes.shown[0].text != "STR_INVALID_PASS_ELKEY") return 2;
                  if (MountThroughDialog({image.string(), "X:", "old-password", ""}) != hub::kMountDialogMounted) {
                      return 3;
                  }
                  if (Text(DriveFolder('X') / "before.txt") != "written before the key change") return 4;
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u);
}

// The road with the smart-card plug-in: a pcscd of the test's own, the
// virtual card in its virtual reader with the token's user PIN.
class MountDialogCardRoadTest : public MountDialogRoadTest {
protected:
    static constexpr const char* kReader = "Athena ASEDrive IIIe USB 00 00";
    // SELECT 3F00, "ASEPKCS", "PUBLIC", "CV", the first object file, READ BINARY.
    static inline const std::vector<std::string> kRawRead = {
        "00A400000000023F000000", "00A40400000007415345504B43530000", "00A404000000065055424C49430000",
        "00A4040000000243560000", "00A4020000000200010000",           "00B00000000064"};

    void SetUp() override {
        MountDialogRoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        pcscd_.emplace(root_.path());
        if (!pcscd_->skipReason().empty()) GTEST_SKIP() << pcscd_->skipReason();
        const auto [name, value] = pcscd_->ClientVariable();
        ::setenv(name.c_str(), value.c_str(), 1);  // every process of the test's reaches this pcscd
        pcscd_->InsertCard({"--pin", token_test::kUserPin});
        ASSERT_TRUE(token_test::WaitFor([&] { return pcscd_->Raw(kReader, {}).empty(); }));
    }
    void TearDown() override {
        ::unsetenv("PCSCLITE_CSOCK_NAME");
        MountDialogRoadTest::TearDown();
    }
    // What a PC/SC program without the PIN reads of the first object file.
    std::string RawRead() const {
        const std::vector<std::string> lines = pcscd_->Raw(kReader, kRawRead);
        return lines.size() == kRawRead.size() ? lines.back() : "none";
    }

    std::optional<token_test::PcscdStack> pcscd_;
};

TEST_F(MountDialogCardRoadTest, ASmartCardChosenInTheKeyManagerKeysAnImageMountedWithItsPin) {
    ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager("ASE Card (Native mode)", ""); }), 0u);
    const std::string object = "Ikey1";
    std::string value(64, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = char(i * 29 + 3);
    ASSERT_EQ(StoreObject(object, value), 0u);
    EXPECT_EQ(RawRead(), "6982") << "the protected file is open to any program";

    const fs::path image = NewImage(home_ / "card.grd", "", "", object);
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser({"87654321", token_test::kUserPin});  // a wrong PIN first
                  const int result = MountThroughDialog({image.string(), "X:", "", "", "key1"});
                  if (result != hub::kMountDialogMounted) return 100 + uint32_t(result + 10);
                  if (!VirtualDriver().IsImageMounted(image.c_str())) return 2;
                  if (!RoundTrip(DriveFolder('X'))) return 3;
                  if (tokenUser.answered() != 2) return 40 + uint32_t(tokenUser.answered());
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u);
    EXPECT_EQ(RawRead(), "6982") << "the card was left verified";
}

}  // namespace
}  // namespace cv::system_test
