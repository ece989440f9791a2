// The re-encryption dialog on the installed road: the driver host and the
// mount service run as root, the dialog as a user, driven through its
// widgets offscreen over the program's own key-source controls, its
// progress dialog's worker moving the sectors. The user's image holds files
// and is keyed by a password with an "I" object on a SoftHSM2 token chosen
// in the key manager. Without the object the key is refused and no byte of
// the image changes; with it the image goes to other algorithms, the header
// backup is offered at its destination page, and the image mounts with the
// same key, every file reading back with its checksum. Needs root, FUSE,
// loop devices, mkfs.fat, fusefat and SoftHSM2.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/drives/virtual_driver.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/recrypt/recrypt_dialog.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/recrypt_dialog_road.h"
#include "platform/volumes/drive_letters.h"
#include "tests/system/stored_files.h"
#include "tests/system/text_files.h"
#include "volume/recrypt/image_recryption.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using hub::CRecryptDialog;
using volume::VirtualDriver;

constexpr const char* kPassword = "recrypt-road";
constexpr const char* kObject = "key1";  // as the dialogs list "Ikey1"

enum Control { kOk = 1, kCancel = 2, kPasswordEdit = 1150, kTokenRadio = 1174, kObjectList = 1175 };

// Camellia and ARIA keep the header's length; SM3 replaces SHA-256.
const volume::RecryptAlgorithms kNewAlgorithms{CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_SM3};

// Runs dialog 2421 as the control panel does: types the image and the
// password, chooses the object when given and the new algorithms, clicks
// OK once (the progress dialog runs inside), then Cancel when the dialog is
// still open. The dialog's result (-4: the object was not listed, -5: an
// algorithm was not); the header backup it posted goes to `posted`.
int RecryptThroughDialog(const fs::path& image, const std::string& object,
                         std::unique_ptr<hub::HeaderBackupRequest>& posted) {
    EnsureApplication();
    CRecryptDialog dialog(hub::MakeKeyGroupControls,
                          [&](std::unique_ptr<hub::HeaderBackupRequest> request) { posted = std::move(request); });
    QTimer::singleShot(0, [&] {
        const auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); };
        edit(1148)->setText(QString::fromStdString(image.string()));
        edit(kPasswordEdit)->setText(QString::fromStdString(kPassword));
        if (!object.empty()) {
            qobject_cast<QAbstractButton*>(dialog.Control(kTokenRadio))->click();  // lists the token's objects
            auto* objects = qobject_cast<QComboBox*>(dialog.Control(kObjectList));
            const int listed = objects->findText(QString::fromStdString(object));
            if (listed < 0) return dialog.EndDialog(-4);
            objects->setCurrentIndex(listed);
        }
        const auto choose = [&](int id, const CryptGuid& algorithm) {
            return ChooseRecryptAlgorithm(dialog.Control(id), id, algorithm);
        };
        if (!choose(1155, kNewAlgorithms.keyAlgo) || !choose(1156, kNewAlgorithms.dataAlgo) ||
            !choose(1136, kNewAlgorithms.hashAlgo)) {
            return dialog.EndDialog(-5);
        }
        qobject_cast<QAbstractButton*>(dialog.Control(kOk))->click();
        if (dialog.window() != nullptr && dialog.window()->isVisible()) {
            qobject_cast<QAbstractButton*>(dialog.Control(kCancel))->click();
        }
    });
    return dialog.DoModal(CRecryptDialog::kTemplate, nullptr);
}

class RecryptTokenRoadTest : public MountDialogTokenRoadTest {};

TEST_F(RecryptTokenRoadTest, ATokenKeyedImageGoesToNewAlgorithmsAndMountsWithTheSameKey) {
    ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
    HandTokenToUser();
    std::string value(64, '\0');  // a token key is 64 bytes
    for (size_t i = 0; i < value.size(); ++i) value[i] = char(i * 41 + 7);
    ASSERT_EQ(StoreObject("Ikey1", value), 0u);

    const fs::path image = NewImage(home_ / "token.grd", kPassword, "", "Ikey1");
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  const int mounted = MountThroughDialog({image.string(), "X:", kPassword, "", kObject});
                  if (mounted != hub::kMountDialogMounted) return 100 + uint32_t(mounted + 10);
                  if (!WriteStoredFiles(DriveFolder('X')) || !StoredFilesIntact(DriveFolder('X'))) return 2;
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u)
        << Logs();

    // The password alone opens no header: refused before any write.
    const std::string before = Text(image);
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  std::unique_ptr<hub::HeaderBackupRequest> posted;
                  if (const int result = RecryptThroughDialog(image, "", posted); result != kCancel) {
                      return 100 + uint32_t(result + 10);
                  }
                  if (boxes.Texts() != std::vector<std::string>{"STR_INVALID_PASSWORD"}) return 2;
                  return posted == nullptr ? 0 : 3;
              }),
              0u)
        << Logs();
    EXPECT_EQ(Text(image), before);
    EXPECT_FALSE(fs::exists(image.string() + ".recrypting"));

    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  std::unique_ptr<hub::HeaderBackupRequest> posted;
                  if (const int result = RecryptThroughDialog(image, kObject, posted); result != kOk) {
                      return 100 + uint32_t(result + 10);
                  }
                  if (!boxes.shown.empty()) return 2;
                  if (posted == nullptr || posted->imagePath != image.string() ||
                      posted->startPage != hub::kBackupDestinationPage) {
                      return 3;
                  }
                  // The image names the new algorithms under the same key.
                  const std::string hash = RecryptHashName(kNewAlgorithms.hashAlgo);
                  const std::optional<ImageAlgorithms> algorithms =
                      ReadImageAlgorithms(image, KeyOf(kPassword, "", "Ikey1"));
                  if (!algorithms) return 4;
                  if (algorithms->key.name != "CRLB:Camellia" || algorithms->data.name != "CRLB:ARIA") return 5;
                  return !hash.empty() && algorithms->hash.name == hash ? 0 : 6;
              }),
              0u)
        << Logs();
    EXPECT_NE(Logs().find("Recryption succeeded"), std::string::npos);
    EXPECT_FALSE(fs::exists(image.string() + ".recrypting"));
    EXPECT_FALSE(fs::exists(image.string() + ".recrypting.jnl"));
    EXPECT_NE(Text(image), before);

    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  const int mounted = MountThroughDialog({image.string(), "X:", kPassword, "", kObject});
                  if (mounted != hub::kMountDialogMounted) return 100 + uint32_t(mounted + 10);
                  if (!StoredFilesIntact(DriveFolder('X'))) return 2;
                  return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
              }),
              0u)
        << Logs();
}

}  // namespace
}  // namespace cv::system_test
