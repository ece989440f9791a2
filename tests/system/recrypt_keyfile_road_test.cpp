// Re-encryption of an image keyed by a password plus a key file, as a user
// reaches it: the image made and filled through the drive facade's
// creation (NTFS, as the wizard makes it), the re-encryption dialog opened
// by the control panel's command 149 as the program wires it, its key typed
// into the program's own key-source controls, offscreen. The password alone
// is refused with the image unchanged; paused at once and cancelled, the
// run leaves its state file, and the dialog opened again offers to continue
// at the percent reached; continued, it ends with "Recryption succeeded",
// the files beside the image gone and the header backup posted for its
// destination page. The image then mounts with the same key under the new
// algorithms, every file reading back with its checksum. With Xvfb the
// paused run is shown on an X server of the test's own, and pictures of
// dialogs 2421 and 150 are kept in the folder the test prints. Needs root,
// FUSE, loop devices, mkfs.fat, fusefat, mkfs.ntfs and ntfs-3g.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/drives/virtual_driver.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "cvhub/app/hub_operations.h"
#include "cvhub/mainwnd/panel_wiring.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/panel/panel_services.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/testing/virtual_display.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/volumes/drive_letters.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/image_fixture.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/child_process.h"
#include "tests/system/facade_requests.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/recrypt_dialog_road.h"
#include "tests/system/screenshots.h"
#include "tests/system/service_stack.h"
#include "tests/system/text_files.h"
#include "volume/helpers/mount_point.h"
#include "volume/helpers/program_context.h"
#include "volume/recrypt/image_recryption.h"
#include "volume/recrypt/recrypt_progress.h"
#include "volume/recrypt/recrypt_state.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using cvguard::testing::Bytes;
using volume::VirtualDriver;

constexpr const char* kPassword = "recrypt key file road";
// Large enough that a pause at once stops the run part way.
constexpr uint64_t kImageBytes = 128ull << 20;

enum Control {
    kOk = 1,
    kCancel = 2,
    kPause = 10,
    kPath = 1148,
    kPasswordBox = 1149,
    kPasswordEdit = 1150,
    kStatus = 1158,
    kKeyFileBox = 1170,
    kKeyFileEdit = 1171,
};

// ARIA and SM4 keep the header's length; RIPEMD-160 replaces SHA-256.
const volume::RecryptAlgorithms kNewAlgorithms{CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_SM4, CVALGOPEN_GUID_RIPEMD160};

const std::vector<std::pair<std::string, Bytes>>& Files() {
    static const std::vector<std::pair<std::string, Bytes>> files = {{"a.bin", cvguard::testing::Pattern(300000, 3)},
                                                                     {"notes.txt", cvguard::testing::Pattern(4096, 4)},
                                                                     {"c.bin", cvguard::testing::Pattern(6 << 20, 5)}};
    return files;
}

bool FilesIntact(const fs::path& folder) {
    for (const auto& [name, bytes] : Files()) {
        if (cvguard::testing::ReadFile(folder / name) != bytes) return false;
    }
    return true;
}

// The program's texts, as it loads them at start.
std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }
bool LoadTexts() {
    return volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()) == 0 &&
           volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()) == 0;
}

// Runs `act` on the form of the dialog of that template once it shows.
// Queued, not polled: while the progress dialog runs, its worker's posted
// updates keep a timer from firing.
class WhenShown : public QObject {
public:
    WhenShown(const char* templateId, std::function<void(QWidget*)> act)
        : id_(QString::fromLatin1(templateId)), act_(std::move(act)) {
        QApplication::instance()->installEventFilter(this);
    }
    ~WhenShown() override { QApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A dialog window holds its template's form, named by the template's id.
        auto* form = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || seen_ || form == nullptr || form->objectName() != id_ ||
            form->parentWidget() == nullptr || !form->parentWidget()->isWindow()) {
            return false;
        }
        seen_ = true;
        QMetaObject::invokeMethod(
            this,
            [this, shown = QPointer<QWidget>(form)] {
                if (shown) act_(shown);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QString id_;
    std::function<void(QWidget*)> act_;
    bool seen_ = false;
};

template <typename T>
T* ControlOf(QWidget* dialog, int id) {
    return qobject_cast<T*>(dialogs::ControlById(dialog, id));
}

// The re-encryption dialog as the running program opens it on the control
// panel's command 149, driven by `drive`; the header backup it posted goes
// to `posted`. 0, else the step that failed.
uint32_t RecryptFromPanel(const std::function<void(QWidget*)>& drive,
                          std::unique_ptr<hub::HeaderBackupRequest>& posted) {
    EnsureApplication();
    const std::shared_ptr<hub::VirtualDriveOperations> drives = hub::MakeFacadeDrives();
    const std::unique_ptr<hub::ProgramOperations> operations = hub::MakeHubOperations(
        drives, [&](std::unique_ptr<hub::HeaderBackupRequest> request) { posted = std::move(request); });
    hub::testing::FakeHotKeys hotKeys;
    hub::testing::FakeHost host;
    hub::MainWindowActions actions(*drives, *operations, hotKeys, host);
    const hub::PanelServices services = hub::MakePanelServices(*drives, *operations, actions, [] { return nullptr; });
    bool shown = false;
    const WhenShown dialog("2421", [&](QWidget* form) {
        shown = true;
        drive(form);
        // Whatever the run left open is closed as the user would.
        if (form->window()->isVisible()) cvfob::testing::Press(form, kCancel);
    });
    if (!hub::RunPanelCommand(services, 149, nullptr)) return 1;
    return shown ? 0 : 2;
}

// Types the image and the key: the password, with the key file unless
// `keyFile` is empty (the boxes may stand as the saved key mode left them).
void TypeKey(QWidget* dialog, const fs::path& image, const fs::path& keyFile) {
    ControlOf<QLineEdit>(dialog, kPath)->setText(QString::fromStdString(image.string()));
    const auto choose = [&](int id, bool chosen) {
        auto* box = ControlOf<QAbstractButton>(dialog, id);
        if (box->isChecked() != chosen) box->click();
    };
    choose(kPasswordBox, true);
    ControlOf<QLineEdit>(dialog, kPasswordEdit)->setText(QString::fromStdString(kPassword));
    choose(kKeyFileBox, !keyFile.empty());
    if (!keyFile.empty()) ControlOf<QLineEdit>(dialog, kKeyFileEdit)->setText(QString::fromStdString(keyFile.string()));
}

class RecryptKeyFileRoadTest : public MountDialogRoadTest {
protected:
    void SetUp() override {
        for (const char* program : {"mkfs.ntfs", "ntfs-3g"}) {
            if (RunProgram({"which", program}) != 0) GTEST_SKIP() << "needs " << program << " (ntfs-3g)";
        }
        MountDialogRoadTest::SetUp();
        if (!display_.display().empty() && !shots_.folder().empty()) {
            std::cout << "Pictures of the dialogs: " << shots_.folder().string() << std::endl;
        }
    }

    // The widgets of a user's program: on the test's X server when there is
    // one, for the pictures, else offscreen.
    void StartApplication() const {
        if (!display_.display().empty() && QApplication::instance() == nullptr) {
            ::setenv("DISPLAY", display_.display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            static int argc = 1;
            static char name[] = "cvhub";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        EnsureApplication();
    }
    // The picture of the dialog whose form this is, on the X server only.
    void Shoot(QWidget* form, const std::string& name) const {
        if (!display_.display().empty() && !shots_.Take(form->window(), name)) {
            std::cout << "no picture of " << name << std::endl;
        }
    }

    hub::testing::VirtualDisplay display_;
    Screenshots shots_{"cvrecryptroad"};
};

TEST_F(RecryptKeyFileRoadTest, AnImageKeyedByAPasswordAndAKeyFileGoesToNewAlgorithmsFromThePanel) {
    const fs::path image = home_ / "keyfile.grd";
    // Made as the wizard makes an NTFS image, filled while it is mounted.
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  const std::vector<uint8_t> key = KeyOf(kPassword, keyFile_.string(), "");
                  if (key.empty()) return 1;
                  int slot = -1;
                  if (const int made = VirtualDriver().Create(
                          AesImageRequest(image, kImageBytes, volume::kSizeAllocate, volume::kNewFileSystemNtfs),
                          {key.data(), uint32_t(key.size())}, nullptr, slot)) {
                      return 100 + uint32_t(made);
                  }
                  volume::MountPoint point;
                  point.Set(slot, nullptr);
                  for (const auto& [name, bytes] : Files()) {
                      cvguard::testing::WriteFile(fs::path(volume::MountPointPath(point)) / name, bytes);
                  }
                  if (!FilesIntact(volume::MountPointPath(point))) return 2;
                  return VirtualDriver().Unmount(slot, false);
              }),
              0u)
        << Logs();
    const std::string state = volume::RecryptStatePath(image.string());

    // The password without the key file opens no header: refused, nothing written.
    const std::string before = Text(image);
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  if (!LoadTexts()) return 1;
                  volume::testing::RecordingBoxes boxes;
                  std::unique_ptr<hub::HeaderBackupRequest> posted;
                  if (const uint32_t failed = RecryptFromPanel(
                          [&](QWidget* dialog) {
                              TypeKey(dialog, image, {});
                              cvfob::testing::Press(dialog, kOk);
                          },
                          posted)) {
                      return 10 + failed;
                  }
                  if (boxes.Texts() != std::vector<std::string>{TextOf("STR_INVALID_PASSWORD")}) return 2;
                  return posted == nullptr ? 0 : 3;
              }),
              0u)
        << Logs();
    EXPECT_EQ(Text(image), before);
    EXPECT_FALSE(fs::exists(state));

    // Paused as soon as the progress dialog shows, then cancelled.
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  if (!LoadTexts()) return 1;
                  volume::testing::RecordingBoxes boxes;
                  std::unique_ptr<hub::HeaderBackupRequest> posted;
                  StartApplication();
                  const WhenShown progress("150", [&](QWidget* dialog) {
                      cvfob::testing::Press(dialog, kPause);
                      // Once the worker's last updates, queued before, are shown.
                      QMetaObject::invokeMethod(
                          dialog,
                          [&, dialog] {
                              Shoot(dialog, "recrypt-150-paused");
                              cvfob::testing::Press(dialog, kCancel);
                          },
                          Qt::QueuedConnection);
                  });
                  if (const uint32_t failed = RecryptFromPanel(
                          [&](QWidget* dialog) {
                              TypeKey(dialog, image, keyFile_);
                              const auto choose = [&](int id, const CryptGuid& algorithm) {
                                  return ChooseRecryptAlgorithm(dialogs::ControlById(dialog, id), id, algorithm);
                              };
                              if (choose(1155, kNewAlgorithms.keyAlgo) && choose(1156, kNewAlgorithms.dataAlgo) &&
                                  choose(1136, kNewAlgorithms.hashAlgo)) {
                                  Shoot(dialog, "recrypt-2421");
                                  cvfob::testing::Press(dialog, kOk);
                              }
                          },
                          posted)) {
                      return 10 + failed;
                  }
                  if (boxes.Texts() != std::vector<std::string>{TextOf("STR_CANCEL_RECRYPT")}) return 2;
                  return posted == nullptr ? 0 : 3;
              }),
              0u)
        << Logs();
    ASSERT_TRUE(fs::exists(state));
    const Bytes stateBytes = cvguard::testing::ReadFile(state);
    ASSERT_GE(stateBytes.size(), volume::kRecryptCountSize);
    const uint32_t count = uint32_t(stateBytes[0]) | uint32_t(stateBytes[1]) << 8 | uint32_t(stateBytes[2]) << 16 |
                           uint32_t(stateBytes[3]) << 24;
    const int percent = volume::RecryptPercent(count, fs::file_size(image));
    EXPECT_LT(percent, 100);

    // Opened again, the dialog offers to continue at that percent; continued, it ends.
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  if (!LoadTexts()) return 1;
                  volume::testing::RecordingBoxes boxes;
                  std::unique_ptr<hub::HeaderBackupRequest> posted;
                  std::string status;
                  if (const uint32_t failed = RecryptFromPanel(
                          [&](QWidget* dialog) {
                              ControlOf<QLineEdit>(dialog, kPath)->setText(QString::fromStdString(image.string()));
                              status = ControlOf<QLabel>(dialog, kStatus)->text().toStdString();
                              TypeKey(dialog, image, keyFile_);
                              cvfob::testing::Press(dialog, kOk);
                          },
                          posted)) {
                      return 10 + failed;
                  }
                  std::string expected = TextOf("STR_RECRYPTINFO_CONTINUE");
                  if (const size_t at = expected.find("%d"); at != std::string::npos) {
                      expected.replace(at, 2, std::to_string(percent));
                  }
                  if (status != expected) return 2;
                  if (!boxes.shown.empty()) return 3;
                  if (posted == nullptr || posted->imagePath != image.string() ||
                      posted->startPage != hub::kBackupDestinationPage) {
                      return 4;
                  }
                  return 0;
              }),
              0u)
        << Logs();
    EXPECT_NE(Logs().find("Recryption succeeded"), std::string::npos);
    EXPECT_FALSE(fs::exists(state));
    EXPECT_FALSE(fs::exists(image.string() + volume::kRecryptJournalSuffix));

    // The same key opens it under the new algorithms; mounted, every file reads back.
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  const std::optional<ImageAlgorithms> algorithms =
                      ReadImageAlgorithms(image, KeyOf(kPassword, keyFile_.string(), ""));
                  if (!algorithms) return 1;
                  if (algorithms->key.name != "CRLB:ARIA" || algorithms->data.name != "CRLB:SM4") return 2;
                  if (algorithms->hash.name.find("RIPEMD") == std::string::npos || algorithms->hash.bits != 160) {
                      return 3;
                  }
                  volume::testing::RecordingBoxes boxes;
                  const int mounted = MountThroughDialog({image.string(), "X:", kPassword, keyFile_.string()});
                  if (mounted != hub::kMountDialogMounted) return 100 + uint32_t(mounted + 10);
                  return FilesIntact(DriveFolder('X')) ? 0 : 4;
              }),
              0u)
        << Logs();
    // The control panel names the mounted disk's new cipher, from a program
    // whose cipher host is up as the management program's is.
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  Crypt_InitA((kDistFolder + "/CryptPlugins").c_str());
                  bool named = false;
                  for (const hub::PanelDisk& disk : hub::MountedDisksQuery()()) {
                      named = named || (disk.imagePath == image.string() && disk.algorithms.data &&
                                        disk.algorithms.data->name == "CRLB:SM4");
                  }
                  Crypt_End();
                  if (!named) return 1;
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u)
        << Logs();
}

}  // namespace
}  // namespace cv::system_test
