// The mount dialog on the installed road: the driver host and the mount
// service run as root, the dialog as a user, driven through its widgets
// offscreen. Images made with each key source and their combinations are
// mounted at a letter and at a folder whose name holds a colon, and a file
// is written and read back there; parameters with a key file mount without
// the dialog; a wrong password keeps the input; a file the user may not
// write is mounted read-only after the question; a decoy image opens with
// "FalseMount". With SoftHSM2, root chooses the PKCS #11 plug-in in the key
// manager's dialog and images keyed by a token object mount too, and a
// header backed up to an "H" object and restored after a key change makes
// the old password mount again. Needs root, FUSE, loop devices, mkfs.fat
// and fusefat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvfob/tests/dialog_driver.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/mount/mount_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/library/shared_library.h"
#include "platform/volumes/drive_letters.h"
#include "tests/system/text_files.h"
#include "tests/system/user_programs.h"
#include "tests/tokens/softhsm_tokens.h"
#include "volume/drives/virtual_driver.h"
#include "volume/headerfile/change_password.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/token_header_objects.h"
#include "volume/helpers/tests/recording_boxes.h"
#include "volume/imagefile/create_image.h"
#include "volume/keys/key_device.h"
#include "volume/keys/token_api.h"
#include "volume/keys/key_build.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "volume/shell/shell_traces.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using volume::VirtualDriver;

constexpr uid_t kUser = 61051, kOther = 61052;

// A file written on the disk at the folder reads back.
bool RoundTrip(const fs::path& folder) {
    return WriteText(folder / "note.txt", "written through the mount dialog") &&
           Text(folder / "note.txt") == "written through the mount dialog";
}

// The key sources typed into the dialog (empty: not chosen); the token
// object as the dialog lists it, without its type letter.
struct Typed {
    std::string image;
    std::string point;
    std::string password;
    std::string keyFile;
    std::string object = {};
};

// The widgets of one child's dialogs.
void EnsureApplication() {
    if (QApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "mount-road";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

QLineEdit* Edit(hub::CMount& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); }
QAbstractButton* Button(hub::CMount& dialog, int id) { return qobject_cast<QAbstractButton*>(dialog.Control(id)); }

// Presses a button once the caller's event handler has returned: a button
// that opens a modal dialog would otherwise hold a timer's handler, which
// Qt never runs again while it is active.
void PressLater(QWidget* dialog, int id) {
    QTimer::singleShot(0, dialog, [dialog, id] { cvfob::testing::Press(dialog, id); });
}

// The token layer of the installation in this process (the test program
// lives outside the installation folder), every PIN request answered with
// the token's user PIN while it lives (the requests open inside the
// operations' own loops).
class TokenUser {
public:
    TokenUser() {
        EnsureApplication();
        static lib::SharedLibrary layer;
        static volume::TokenApi api{};
        if (volume::GetTokenApi() != &api && volume::BindTokenLayer(layer, CRYVANE_DIST_DIR "/libcvfob.so", api)) {
            volume::SetTokenApi(&api);
        }
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* top = cvfob::testing::TopDialog();
            if (top == nullptr || top->objectName() != QStringLiteral("101") || top == answering_) return;
            answering_ = top;
            ++answered_;
            cvfob::testing::Fill(top, 1006, QString::fromLatin1(token_test::kUserPin));
            PressLater(top, 1);
        });
        timer_.start(20);
    }
    int answered() const { return answered_; }

private:
    QTimer timer_;
    QPointer<QWidget> answering_;
    int answered_ = 0;
};

// Runs the mount dialog without parameters: types the inputs, presses
// Mount, then runs `stayed` when the dialog is still open (it must end it).
int MountThroughDialog(const Typed& typed, const std::function<void(hub::CMount&)>& stayed = {}) {
    EnsureApplication();
    hub::FacadeMountDriver driver;
    hub::CMount dialog(driver);
    QTimer::singleShot(0, [&] {
        Edit(dialog, 1082)->setText(QString::fromStdString(typed.image));
        Edit(dialog, 3060)->setText(QString::fromStdString(typed.point));
        if (!typed.password.empty()) {
            Button(dialog, 1149)->click();
            Edit(dialog, 1150)->setText(QString::fromStdString(typed.password));
        }
        if (!typed.keyFile.empty()) {
            Button(dialog, 1170)->click();
            Edit(dialog, 1153)->setText(QString::fromStdString(typed.keyFile));
        }
        if (!typed.object.empty()) {
            Button(dialog, 1174)->click();  // lists the token's objects
            auto* objects = qobject_cast<QComboBox*>(dialog.Control(3005));
            const int listed = objects->findText(QString::fromStdString(typed.object));
            if (listed < 0) return dialog.EndDialog(-4);
            objects->setCurrentIndex(listed);
        }
        if (!Button(dialog, 1080)->isEnabled()) return dialog.EndDialog(-2);
        Button(dialog, 1080)->click();
        if (dialog.window() != nullptr && dialog.window()->isVisible()) {
            if (stayed) {
                stayed(dialog);
            } else {
                dialog.EndDialog(-3);
            }
        }
    });
    return dialog.Mount(nullptr, nullptr);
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

// The key material of the sources (the token object by its full name).
std::vector<uint8_t> KeyOf(const std::string& password, const std::string& keyFile, const std::string& object) {
    const uint32_t mode = (password.empty() ? 0u : uint32_t(volume::kKeyModePassword)) |
                          (keyFile.empty() ? 0u : uint32_t(volume::kKeyModeKeyFile)) |
                          (object.empty() ? 0u : uint32_t(volume::kKeyModeTokenObject));
    std::vector<uint8_t> key(volume::kKeyMaterialSize);
    uint32_t length = 0;
    if (!volume::MakePassword(mode, key.data(), &length, password.c_str(), object.c_str(),
                              keyFile.empty() ? nullptr : keyFile.c_str(), false, nullptr)) {
        return {};
    }
    key.resize(length);
    return key;
}

class MountDialogRoadTest : public UserProgramsTest<kUser, kOther> {
protected:
    void SetUp() override {
        UserProgramsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        home_ = programs_.home();
        keyFile_ = home_ / "keys/k.kcp";
        UserFolder("keys");
        std::string bytes(100, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 37 + 11);
        ASSERT_TRUE(WriteText(keyFile_, bytes));
        ASSERT_EQ(::chown(keyFile_.c_str(), kUser, kUser), 0);
    }

    // body() as the user, in their own home: their settings and shortcuts are theirs.
    uint32_t AsUser(const std::function<uint32_t()>& body) const {
        return As(kUser, [&] {
            ::setenv("HOME", home_.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_DATA_HOME");
            return body();
        });
    }

    fs::path UserFolder(const std::string& name) const {
        const fs::path folder = home_ / name;
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
        return folder;
    }

    // A new FAT image of the user's for the key sources, left dismounted.
    fs::path NewImage(const fs::path& image, const std::string& password, const std::string& keyFile,
                      const std::string& object = "") {
        EXPECT_EQ(AsUser(
                     [&]() -> uint32_t {
                         std::optional<TokenUser> tokenUser;
                         if (!object.empty()) tokenUser.emplace();
                         const std::vector<uint8_t> key = KeyOf(password, keyFile, object);
                         if (key.empty()) return 1;
                         volume::VirtualDrive request;
                         request.ImagePath = image.string();
                         if (const int made = VirtualDriver().Create(
                                 &request, 16 << 20, volume::kSizeSparse, volume::kNewFileSystemFat,
                                 CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES, key.data(), uint32_t(key.size()),
                                 CVALGOPEN_GUID_SHA256, nullptr)) {
                             return 100 + made;
                         }
                         return VirtualDriver().Unmount(request.Slot, false);
                     }),
                  0u)
            << image;
        return image;
    }

    fs::path home_, keyFile_;
};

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
        EXPECT_EQ(AsUser(
                     [&]() -> uint32_t {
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
    EXPECT_EQ(AsUser(
                 [&]() -> uint32_t {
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
    EXPECT_EQ(AsUser(
                 [&]() -> uint32_t {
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
    EXPECT_EQ(AsUser(
                 [&]() -> uint32_t {
                     volume::testing::RecordingBoxes boxes;
                     boxes.Answer(volume::kIdOk);
                     if (MountThroughDialog({image.string(), "X:", "right-password", ""}) !=
                         hub::kMountDialogMounted) {
                         return 1;
                     }
                     if (boxes.shown.size() != 1 || boxes.shown[0].text != "STR_MOUNT_READONLY") return 2;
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
    EXPECT_EQ(AsUser(
                 [&]() -> uint32_t {
                     volume::testing::RecordingBoxes boxes;
                     if (MountThroughDialog({image.string(), "V:", "decoy-password", ""}) !=
                         hub::kMountDialogMounted) {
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

// The road with SoftHSM2 behind the generic PKCS #11 plug-in: one token
// of the test's own, the tests' shim module between (it hides SoftHSM2's
// blank slot, so the token is the only one present).
class MountDialogTokenRoadTest : public MountDialogRoadTest {
protected:
    void SetUp() override {
        std::string why;
        const std::string module = token_test::SoftHsmModule(&why);
        if (module.empty()) GTEST_SKIP() << why;
        MountDialogRoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        softhsm_.emplace(root_.path(), module);
        shim_.emplace(root_.path(), module);
        serial_ = softhsm_->CreateToken("road");
        ASSERT_FALSE(serial_.empty());
    }

    // The token's files and the shim's count become the user's, whose
    // processes serve the token.
    void HandTokenToUser() const {
        for (const char* folder : {"softhsm", "p11shim"}) {
            ASSERT_EQ(::chown((root_.path() / folder).c_str(), kUser, kUser), 0);
            for (const auto& entry : fs::recursive_directory_iterator(root_.path() / folder)) {
                ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
            }
        }
    }

    std::optional<token_test::SoftHsm> softhsm_;
    std::optional<token_test::ShimControl> shim_;
    std::string serial_;
};

// Root chooses the generic PKCS #11 plug-in with the shim as its module in
// the key manager's dialog, through its widgets; 0, else the step reached.
uint32_t ChooseTokenPluginInKeyManager() {
    EnsureApplication();
    lib::SharedLibrary warden;
    if (!warden.Load(CRYVANE_DIST_DIR "/libcvwarden.so")) return 1;
    const auto settings = warden.Function<int (*)(void*)>("Cvwarden_Settings");
    if (settings == nullptr) return 2;
    const std::vector<uint8_t> block = token_test::ShimControl::Settings();
    const QString module = QString::fromUtf8(reinterpret_cast<const char*>(block.data()));
    int step = 0;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        QWidget* top = cvfob::testing::TopDialog();
        if (top == nullptr) return;
        if (step == 0 && top->objectName() == QStringLiteral("102")) {
            auto* plugins = qobject_cast<QComboBox*>(dialogs::ControlById(top, 1012));
            const int listed = plugins != nullptr ? plugins->findText(QStringLiteral("PKCS #11")) : -1;
            if (listed < 0) return;
            plugins->setCurrentIndex(listed);
            step = 1;
            PressLater(top, 1013);  // the plug-in's own settings dialog
        } else if (step == 1 && top->objectName() == QStringLiteral("105")) {
            cvfob::testing::Fill(top, 1000, module);
            step = 2;
            PressLater(top, 1);
        } else if (step == 2 && top->objectName() == QStringLiteral("102")) {
            step = 3;
            PressLater(top, 1);
        }
    });
    steps.start(20);
    const int stored = settings(nullptr);
    return stored == 1 && step == 3 ? 0 : uint32_t(10 + step);
}

TEST_F(MountDialogTokenRoadTest, ATokenChosenInTheKeyManagerKeysImagesMountedFromTheDialogAndFromParameters) {
    const std::string object = "Ikey1";
    std::string value(64, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = char(i * 53 + 7);
    const auto store = [&] {
        return AsUser([&]() -> uint32_t {
            volume::testing::RecordingBoxes boxes;
            TokenUser tokenUser;
            constexpr uint32_t kAsUser = CVFOB_OP_THREAD | CVFOB_OP_WAIT_TOKEN | CVFOB_OP_ASK_USER;
            const volume::KeyDevice device(nullptr, kAsUser);
            if (!device.SelectSingleToken(nullptr, kAsUser)) return 1;
            // Private: only a session logged in with the PIN sees it.
            if (device.api().WriteObject(device.handle(), nullptr, object.c_str(), value.data(), int(value.size()),
                                         1, kAsUser) != CVT_OK) {
                return 2;
            }
            return tokenUser.answered() == 1 ? 0 : 3;
        });
    };
    EXPECT_EQ(store(), 1u) << "stored without a token device chosen";

    ASSERT_EQ(As(0, ChooseTokenPluginInKeyManager), 0u);
    HandTokenToUser();
    // The next token operation of another process uses the chosen plug-in.
    ASSERT_EQ(store(), 0u);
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
        EXPECT_EQ(AsUser(
                     [&]() -> uint32_t {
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
    EXPECT_EQ(AsUser(
                 [&]() -> uint32_t {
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
    ASSERT_EQ(As(0, ChooseTokenPluginInKeyManager), 0u);
    HandTokenToUser();
    ASSERT_EQ(AsUser(
                 [&]() -> uint32_t {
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
                     if (volume::RestoreImageHeader(image, restored) != 0) return 5;
                     return 0;
                 }),
              0u);
    // The object holds the block now back at the start of the image.
    const std::vector<token_test::RawObject> stored = softhsm_->Objects(serial_, token_test::kUserPin);
    const auto object = std::find_if(stored.begin(), stored.end(), [](const token_test::RawObject& raw) {
        return raw.application == token_test::BytesOf(std::string("CVObjects", 10)) &&
               raw.label == token_test::BytesOf(std::string("Hroad backup", 13));
    });
    ASSERT_NE(object, stored.end()) << ::testing::PrintToString(stored);
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> start(object->value.size());
    in.read(reinterpret_cast<char*>(start.data()), std::streamsize(start.size()));
    EXPECT_TRUE(in && start.size() % 512 == 0 && start.size() >= 512 && object->value == start);

    // The old password mounts the image again, the file written before the
    // key change still there; the new password no longer opens it.
    EXPECT_EQ(AsUser(
                 [&]() -> uint32_t {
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

}  // namespace
}  // namespace cv::system_test
