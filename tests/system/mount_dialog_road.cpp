/*
 * Drives the management program's mount dialog, its token PIN prompts and the key manager's
 * plug-in choice, and prepares a user's home, key file, images and token objects for those runs.
 * EnsureApplication makes one offscreen application; steps are queued on zero-delay timers before
 * a modal dialog starts, so they run inside its loop. TokenUser and ChooseTokenPluginInKeyManager
 * poll the top dialog every 20 ms and answer the ones whose object name they expect. The fixture
 * runs each body as the road user with its own home and runtime folder; the token fixture adds a
 * SoftHSM token that HandTokenToUser gives to that user.
 */
#include "tests/system/mount_dialog_road.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tests/system/facade_requests.h"
#include "tests/support/dialog_driver.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/mount/mount_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/library/shared_library.h"
#include "tests/system/text_files.h"
#include "client/drives/virtual_driver.h"
#include "tests/support/recording_boxes.h"
#include "volume/imagefile/create_image.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_device.h"
#include "volume/keys/token_api.h"
#include "volume/settings/key_mode_setting.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {

namespace fs = std::filesystem;
using volume::VirtualDriver;

// Only the first call creates the application; it is never deleted and lasts for the rest of the
// process.
void EnsureApplication() {
    if (QApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps referring to argc and argv after construction.
    static int argc = 1;
    static char name[] = "mount-road";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

QLineEdit* Edit(hub::CMount& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); }
QAbstractButton* Button(hub::CMount& dialog, int id) { return qobject_cast<QAbstractButton*>(dialog.Control(id)); }

void PressLater(QWidget* dialog, int id) {
    // Deferred to the event loop, so a press that opens a modal dialog does not run inside the
    // caller's timer callback; with the dialog as context, nothing runs if it is destroyed first.
    QTimer::singleShot(0, dialog, [dialog, id] { cvfob::testing::Press(dialog, id); });
}

TokenUser::TokenUser(std::vector<std::string> pins) : pins_(std::move(pins)) {
    EnsureApplication();
    static lib::SharedLibrary layer;
    static volume::TokenApi api{};
    // The layer is bound once and shared by every TokenUser; when binding fails, the token layer
    // already in use stays.
    if (volume::GetTokenApi() != &api && volume::BindTokenLayer(layer, cv::testing::DistDir() + "/libcvfob.so", api)) {
        volume::SetTokenApi(&api);
    }
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QWidget* top = cvfob::testing::TopDialog();
        // Only dialogs named "101" are answered, and answering_ keeps one from being answered
        // again while its deferred press is pending.
        if (top == nullptr || top->objectName() != QStringLiteral("101") || top == answering_) return;
        answering_ = top;
        // The last pin repeats: with pins {"a", "b"} the prompts get a, b, b and so on.
        const std::string& pin = pins_[std::min<size_t>(size_t(answered_), pins_.size() - 1)];
        ++answered_;
        cvfob::testing::Fill(top, 1006, QString::fromStdString(pin));
        PressLater(top, 1);
    });
    timer_.start(20);
}

int MountThroughDialog(const Typed& typed, const std::function<void(hub::CMount&)>& stayed) {
    EnsureApplication();
    hub::FacadeMountDriver driver;
    hub::CMount dialog(driver);
    // Queued before Mount runs its modal loop, so these steps run inside the dialog.
    QTimer::singleShot(0, [&] {
        Edit(dialog, 1082)->setText(QString::fromStdString(typed.image));
        Edit(dialog, 3060)->setText(QString::fromStdString(typed.point));
        // Without saved key sources the password is chosen at first.
        if (Button(dialog, 1149)->isChecked() == typed.password.empty()) Button(dialog, 1149)->click();
        if (!typed.password.empty()) Edit(dialog, 1150)->setText(QString::fromStdString(typed.password));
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
        // -4 above: the object was not listed; -2 here: the mount button is disabled.
        if (!Button(dialog, 1080)->isEnabled()) return dialog.EndDialog(-2);
        Button(dialog, 1080)->click();
        // Still visible after the click means the mount did not close the dialog; stayed then
        // takes over, or -3 ends it.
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

std::vector<uint8_t> KeyOf(const std::string& password, const std::string& keyFile, const std::string& object) {
    // One bit per given source: a password with a key file gives kKeyModePassword |
    // kKeyModeKeyFile; empty when MakePassword fails.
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

std::string ShimModulePath() {
    const std::vector<uint8_t> block = token_test::ShimControl::Settings();
    return reinterpret_cast<const char*>(block.data());
}

uint32_t ChooseTokenPluginInKeyManager(const std::string& plugin, const std::string& module) {
    EnsureApplication();
    lib::SharedLibrary warden;
    if (!warden.Load(cv::testing::DistDir() + "/libcvwarden.so")) return 1;
    const auto settings = warden.Function<int (*)(void*)>("Cvwarden_Settings");
    if (settings == nullptr) return 2;
    const bool withModule = !module.empty();
    // 0 waits for dialog 102 to list the plug-in in 1012; 1 waits for 105 to take the module in
    // 1000; 2 waits for 102 again to press 1; 3 is done. Without a module, step 1 is skipped.
    int step = 0;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        QWidget* top = cvfob::testing::TopDialog();
        if (top == nullptr) return;
        if (step == 0 && top->objectName() == QStringLiteral("102")) {
            auto* plugins = qobject_cast<QComboBox*>(dialogs::ControlById(top, 1012));
            const int listed = plugins != nullptr ? plugins->findText(QString::fromStdString(plugin)) : -1;
            if (listed < 0) return;
            plugins->setCurrentIndex(listed);
            step = withModule ? 1 : 2;
            if (withModule) PressLater(top, 1013);  // the plug-in's own settings dialog
        } else if (step == 1 && top->objectName() == QStringLiteral("105")) {
            cvfob::testing::Fill(top, 1000, QString::fromStdString(module));
            step = 2;
            PressLater(top, 1);
        } else if (step == 2 && top->objectName() == QStringLiteral("102")) {
            step = 3;
            PressLater(top, 1);
        }
    });
    steps.start(20);
    // Runs the key manager modally; the timer above does its work inside that loop.
    const int stored = settings(nullptr);
    // 0 only when the settings were stored and every step ran; otherwise 10 plus the step reached,
    // e.g. 10 when the plug-in was never listed.
    return stored == 1 && step == 3 ? 0 : uint32_t(10 + step);
}

void MountDialogRoadTest::SetUp() {
    UserProgramsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    home_ = programs_.home();
    keyFile_ = home_ / "keys/k.kcp";
    UserFolder("keys");
    // The user's runtime folder, where the token layer's servers listen.
    ASSERT_EQ(::chmod(UserFolder("runtime").c_str(), 0700), 0);
    std::string bytes(100, '\0');
    // Byte i is (i*37+11) mod 256: 11, 48, 85, and byte 7 is 270 mod 256 = 14.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 37 + 11);
    ASSERT_TRUE(WriteText(keyFile_, bytes));
    // Owned by the user so the user's programs can read it.
    ASSERT_EQ(::chown(keyFile_.c_str(), kRoadUser, kRoadUser), 0);
}

uint32_t MountDialogRoadTest::AsUser(const std::function<uint32_t()>& body, const std::vector<gid_t>& groups) const {
    return programs_.As(
        kRoadUser,
        [&] {
            ::setenv("HOME", home_.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_DATA_HOME");
            return body();
        },
        120, groups);
}

fs::path MountDialogRoadTest::UserFolder(const std::string& name) const {
    const fs::path folder = home_ / name;
    fs::create_directories(folder);
    // EXPECT rather than ASSERT, so the path is returned even when chown fails.
    EXPECT_EQ(::chown(folder.c_str(), kRoadUser, kRoadUser), 0);
    return folder;
}

fs::path MountDialogRoadTest::NewImage(const fs::path& image, const std::string& password, const std::string& keyFile,
                                       const std::string& object) {
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  std::optional<TokenUser> tokenUser;
                  // A PIN answerer runs only when a token object is part of the key.
                  if (!object.empty()) tokenUser.emplace();
                  const std::vector<uint8_t> key = KeyOf(password, keyFile, object);
                  if (key.empty()) return 1;
                  int slot = -1;
                  // Creates a 16 MiB sparse FAT image and mounts it in slot; a creation error e
                  // comes back as 100 + e, e.g. 105.
                  if (const int made = VirtualDriver().Create(
                          AesImageRequest(image, 16 << 20, volume::kSizeSparse, volume::kNewFileSystemFat),
                          {key.data(), uint32_t(key.size())}, nullptr, slot)) {
                      return 100 + made;
                  }
                  // Unmounted at once; the unmount's error is the body's result.
                  return VirtualDriver().Unmount(slot, false);
              }),
              0u)
        << image;
    return image;
}

void MountDialogTokenRoadTest::SetUp() {
    std::string why;
    const std::string module = token_test::SoftHsmModule(&why);
    // Skipped before the base set-up when no SoftHSM module is found, with the reason.
    if (module.empty()) GTEST_SKIP() << why;
    MountDialogRoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    softhsm_.emplace(root_.path(), module);
    shim_.emplace(root_.path(), module);
    serial_ = softhsm_->CreateToken("road");
    ASSERT_FALSE(serial_.empty());
}

void MountDialogTokenRoadTest::HandTokenToUser() const {
    for (const char* folder : {"softhsm", "p11shim"}) {
        // Run as root: the user can use the token only once each folder and every entry under it
        // are theirs.
        ASSERT_EQ(::chown((root_.path() / folder).c_str(), kRoadUser, kRoadUser), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root_.path() / folder)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kRoadUser, kRoadUser), 0) << entry.path();
        }
    }
}

uint32_t MountDialogRoadTest::StoreObject(const std::string& object, const std::string& value) const {
    return AsUser([&]() -> uint32_t {
        volume::testing::RecordingBoxes boxes;
        TokenUser tokenUser;
        constexpr uint32_t kAsUser = CVFOB_OP_THREAD | CVFOB_OP_WAIT_TOKEN | CVFOB_OP_ASK_USER;
        const volume::KeyDevice device(nullptr, kAsUser);
        if (!device.SelectSingleToken(nullptr, kAsUser)) return 1;
        if (device.api().WriteObject(device.handle(), nullptr, object.c_str(), value.data(), int(value.size()), 1,
                                     kAsUser) != CVT_OK) {
            return 2;
        }
        // 1 when no single token is selected, 2 when the write fails, 3 when the PIN prompt was
        // not answered exactly once.
        return tokenUser.answered() == 1 ? 0 : 3;
    });
}

}  // namespace cv::system_test
