// The change key dialog on the installed road: the driver host and the
// mount service run as root, the dialog as a user, driven through its
// widgets offscreen over the program's own key-source controls. An image
// keyed by a password and holding files gets a new key (a short password
// with a key file; an object on a SoftHSM2 token chosen in the key
// manager): afterwards the mount service mounts it with the new key only,
// and every file reads back with its checksum. A wrong current key changes
// no byte of the image. A mounted image is dismounted first when the user
// agrees. Needs root, FUSE, loop devices, mkfs.fat, fusefat and SoftHSM2.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/keychange/change_key_dialog.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/panel/mounted_disks_updater.h"
#include "cvhub/testing/event_loop.h"
#include "platform/sync/named_objects.h"
#include "platform/volumes/drive_letters.h"
#include "platform/volumes/mount_table_watch.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/stored_files.h"
#include "tests/system/text_files.h"
#include "client/drives/virtual_driver.h"
#include "tests/support/image_folder.h"
#include "tests/support/recording_boxes.h"
#include "volume/keys/key_device.h"
#include "client/mount/mount_library.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using hub::CChangePass;
using volume::VirtualDriver;

constexpr const char* kOldPassword = "old-password";

// SHA-256 of the bytes, in hex; empty when it cannot be computed.
std::string Checksum(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The new key as typed into the dialog's new-key group (empty: not chosen);
// the token object as the list shows it, without its type letter.
struct NewKey {
    std::string password;
    std::string keyFile;
    std::string object;
};

// Runs the change key dialog as the program does (its wording of a wrong
// key follows the configured token device; the user's mounted disks when
// given): types the image, the current password and the new key, clicks
// Change once, then Cancel when the dialog is still open; the dialog's
// result (-4: the object was not listed).
int ChangeThroughDialog(const fs::path& image, const std::string& oldPassword, const NewKey& typed,
                        hub::MountedImages* mounted = nullptr) {
    EnsureApplication();
    CChangePass dialog(hub::MakeKeyGroupControls, volume::QueryKeyDevice(nullptr, nullptr), mounted);
    QTimer::singleShot(0, [&] {
        const auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); };
        const auto box = [&](int id) { return qobject_cast<QAbstractButton*>(dialog.Control(id)); };
        edit(1180)->setText(QString::fromStdString(image.string()));
        edit(1183)->setText(QString::fromStdString(oldPassword));
        if (typed.password.empty()) {
            box(1189)->click();  // the password is chosen at first
        } else {
            edit(1190)->setText(QString::fromStdString(typed.password));
            edit(1192)->setText(QString::fromStdString(typed.password));
        }
        if (!typed.keyFile.empty()) {
            box(1195)->click();
            edit(1196)->setText(QString::fromStdString(typed.keyFile));
        }
        if (!typed.object.empty()) {
            box(1194)->click();  // lists the token's objects
            auto* objects = qobject_cast<QComboBox*>(dialog.Control(1174));
            const int listed = objects->findText(QString::fromStdString(typed.object));
            if (listed < 0) return dialog.EndDialog(-4);
            objects->setCurrentIndex(listed);
        }
        box(CChangePass::kChange)->click();
        if (dialog.window() != nullptr && dialog.window()->isVisible()) box(CChangePass::kCancel)->click();
    });
    return dialog.DoModal(CChangePass::kTemplate, nullptr);
}

class ChangeKeyRoadTest : public MountDialogTokenRoadTest {
protected:
    // A new image of the user's keyed by the old password, holding the
    // files, left dismounted.
    fs::path ImageWithFiles(const std::string& name) {
        const fs::path image = NewImage(home_ / name, kOldPassword, "");
        EXPECT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      if (MountThroughDialog({image.string(), "X:", kOldPassword, ""}) != hub::kMountDialogMounted) {
                          return 1;
                      }
                      if (!WriteStoredFiles(DriveFolder('X')) || !StoredFilesIntact(DriveFolder('X'))) return 2;
                      return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
                  }),
                  0u)
            << image;
        return image;
    }
    static bool HasJournal(const fs::path& image) { return !volume::testing::JournalsBeside(image).empty(); }
};

TEST_F(ChangeKeyRoadTest, TheNewKeyMountsTheOldOneIsRefusedAndEveryFileReadsBack) {
    // A wrong current key: the message, and not a byte of the image changed.
    const fs::path first = ImageWithFiles("first.grd");
    const std::string before = Checksum(Text(first));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  if (ChangeThroughDialog(first, "wrong-password", {"new-password", "", ""}) != CChangePass::kCancel) {
                      return 1;
                  }
                  return boxes.Texts() == std::vector<std::string>{"STR_INVALID_PASS"} ? 0 : 2;
              }),
              0u);
    EXPECT_EQ(Checksum(Text(first)), before);
    EXPECT_FALSE(HasJournal(first));

    ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
    HandTokenToUser();
    std::string value(64, '\0');  // a token key is 64 bytes
    for (size_t i = 0; i < value.size(); ++i) value[i] = char(i * 29 + 3);
    ASSERT_EQ(StoreObject("Ikey1", value), 0u);

    const struct {
        const char* what;
        NewKey key;
    } cases[] = {
        // Seven characters are enough beside a key file.
        {"a short password with a key file", {"seven77", keyFile_.string(), ""}},
        {"a token object", {"", "", "key1"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = n++ == 0 ? first : ImageWithFiles("image" + std::to_string(n) + ".grd");
        EXPECT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      TokenUser tokenUser;
                      const int result = ChangeThroughDialog(image, kOldPassword, c.key);
                      if (result != CChangePass::kChange) return 100 + uint32_t(result + 10);
                      return boxes.Texts() == std::vector<std::string>{"STR_PASS_CHANGED"} ? 0 : 2;
                  }),
                  0u);
        EXPECT_FALSE(HasJournal(image));
        EXPECT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      TokenUser tokenUser;
                      // The mount service refuses the old key (with a token device configured, its wording).
                      if (MountThroughDialog({image.string(), "X:", kOldPassword, ""}) != -3) return 1;
                      if (boxes.Texts() != std::vector<std::string>{"STR_INVALID_PASS_ELKEY"}) return 2;
                      if (VirtualDriver().GetMountedDrivesMask() != 0) return 3;
                      const int mounted =
                          MountThroughDialog({image.string(), "X:", c.key.password, c.key.keyFile, c.key.object});
                      if (mounted != hub::kMountDialogMounted) return 100 + uint32_t(mounted + 10);
                      if (!StoredFilesIntact(DriveFolder('X'))) return 4;
                      return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
                  }),
                  0u);
    }
}

// The key of a mounted image: a wrong current key is told from the mounted
// header and dismounts nothing; on Yes the disk is dismounted and then gets
// its new key, with which every file reads back. When another program
// dismounts the disk (as a second start's "/DISMOUNT" does), no event of
// this program is set, and the control panel's thread still lists the disks
// anew: the table of mounts changed.
TEST_F(ChangeKeyRoadTest, AMountedImageIsDismountedOnYesAndAnotherProgramsDismountReachesThePanel) {
    const fs::path image = ImageWithFiles("mounted.grd");
    constexpr int kX = 'X' - 'C';
    const uint32_t steps = AsUser([&]() -> uint32_t {
        volume::testing::RecordingBoxes boxes;
        if (MountThroughDialog({image.string(), "X:", kOldPassword, ""}) != hub::kMountDialogMounted) return 1;
        const std::shared_ptr<hub::VirtualDriveOperations> drives = hub::MakeFacadeDrives();
        const std::unique_ptr<hub::MountedImages> mounted = hub::MakeMountedImages(*drives);
        boxes.shown.clear();
        if (ChangeThroughDialog(image, "wrong-password", {"new-password", "", ""}, mounted.get()) !=
            CChangePass::kCancel) {
            return 2;
        }
        if (boxes.Texts() != std::vector<std::string>{"STR_INVALID_PASS"} || !volume::CVIsSlotMounted(kX)) return 3;
        boxes.shown.clear();
        boxes.Answer(volume::kIdYes);
        if (ChangeThroughDialog(image, kOldPassword, {"new-password", "", ""}, mounted.get()) != CChangePass::kChange) {
            return 4;
        }
        if (boxes.shown.size() != 2 || !boxes.shown[0].text.starts_with("STR_CHANGEKEY_MOUNTED\nX: \u2014 ") ||
            boxes.shown[1].text != "STR_PASS_CHANGED") {
            return 5;
        }
        if (volume::CVIsSlotMounted(kX)) return 6;
        if (MountThroughDialog({image.string(), "X:", "new-password", ""}) != hub::kMountDialogMounted) return 7;
        if (!StoredFilesIntact(DriveFolder('X'))) return 8;
        return 0;
    });
    ASSERT_EQ(steps, 0u) << Logs();

    // The panel's thread in the user's program; it tells through a file
    // that it listed the disk.
    const fs::path listedOnce = home_ / "listed-once";
    UserProcess panel(kRoadUser, [&](const std::function<bool()>& stopping) -> uint32_t {
        EnsureApplication();
        const auto event = sync::CreateEvent("", true, false);
        auto table = std::make_shared<MountTableWatch>();
        std::atomic<int> listed{-1};
        hub::MountedDisksUpdater updater(
            event, [] { return std::vector<hub::PanelDisk>(VirtualDriver().GetMountedImages().size()); },
            [table] { return table->Changed(); });
        QObject::connect(
            &updater, &hub::MountedDisksUpdater::Updated, &updater,
            [&](const std::vector<hub::PanelDisk>& disks) { listed = int(disks.size()); }, Qt::QueuedConnection);
        updater.Start();
        event->Set();
        if (!hub::testing::SpinUntil([&] { return listed == 1; }) || !WriteText(listedOnce, "1")) return 1;
        hub::testing::SpinUntil(stopping);
        // Dismounted meanwhile by another program: the list follows without the event.
        if (!hub::testing::SpinUntil([&] { return listed == 0; })) return 2;
        return event->Wait(0) == sync::kWaitTimeout ? 0 : 3;
    });
    for (int waited = 0; !fs::exists(listedOnce) && !HasEnded(panel.pid()) && waited < 30000; waited += 10) {
        ::usleep(10000);
    }
    ASSERT_TRUE(fs::exists(listedOnce)) << Logs();
    // Another program of the user's (as a second start's "/DISMOUNT" is).
    EXPECT_EQ(AsUser([] { return uint32_t(VirtualDriver().UnmountMountPoint("X:", true)); }), 0u);
    EXPECT_EQ(panel.Finish(), 0u) << Logs();
}

}  // namespace
}  // namespace cv::system_test
