// A partition encrypted, mounted, re-encrypted and decrypted in place by a
// user (a member of "disk") through the partition dialog of the management
// program, on an X server of the test's own, over the installed road: the
// key of the encryption is a packet in a key file with its password; the
// partition mounts on a letter through the partition mount dialog and its
// chooser with every file intact, and dismounts while a file is open once
// the question about it is answered; the re-encryption takes the old packet
// from the file and the new one from a "P" object on a SoftHSM2 token; the
// decryption gives back the very bytes the partition held before it. Taken
// offline by the encryption, the partition stays mounted nowhere until its
// file system is mounted again, every file intact. A picture of each
// dialog is kept in the folder the test prints. Needs root, FUSE, loop devices,
// mkfs.ext4, Xvfb and SoftHSM2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/partitions/partition_mount_entries.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/partition_disk.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/partition_road.h"
#include "tests/system/stored_files.h"
#include "tests/system/text_files.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using cvfob::testing::Press;
using volume::testing::TestPacket;

constexpr char kLetter = 'X';
constexpr const char* kFilePassword = "packet-in-a-file";
constexpr const char* kObjectPassword = "packet-on-a-token";
constexpr const char* kObject = "road";  // "Proad" on the token
constexpr int kOk = 1, kClose = 2, kChooseLetter = 1058, kMountPointText = 3060, kQuestion = 116, kForce = 1163;

class PartitionRoadTokenTest : public PartitionRoadTest<MountDialogTokenRoadTest> {
protected:
    void SetUp() override {
        PartitionRoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        keyFile_ = UserFolder("keys") / "partition.key";
        ASSERT_TRUE(WriteText(keyFile_, SealedPacket(TestPacket(1), kFilePassword)));
        ASSERT_EQ(::chown(keyFile_.c_str(), kRoadUser, kRoadUser), 0);
    }

    // An operation in place through its dialog (`dialogId`): `fill` fills in
    // the keys, OK runs it, the progress dialog is watched, the list shows
    // `state` after it; nothing asks or warns. Pictures "<dialogId>-<name>",
    // "2427-<name>" and "2422-<name>" (and of the list before, when given).
    uint32_t RunOperation(int button, int dialogId, const std::function<bool(QWidget*)>& fill,
                          volume::PartitionState state, const std::string& name, const std::string& listBefore = {}) {
        DialogSteps steps;
        SelectAndPress(steps, stage_, button, listBefore);
        steps.On(dialogId, "the keys of " + name, [this, fill, dialogId, name](QWidget* dialog) {
            if (!fill(dialog)) return;
            stage_.Shoot(dialog, std::to_string(dialogId) + "-" + name);
            Press(dialog, kOk);
        });
        WatchProgress(steps, stage_, "2427-" + name);
        CloseWhenShown(steps, stage_, state, "2422-" + name);
        return RunSteps(steps, [](volume::testing::RecordingBoxes& boxes) { return uint32_t(boxes.shown.size()); });
    }

    fs::path keyFile_;
};

TEST_F(PartitionRoadTokenTest, EncryptMountRecryptWithATokenKeyAndDecryptGiveTheBytesBack) {
    ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
    HandTokenToUser();
    ASSERT_EQ(StoreObject(std::string("P") + kObject, SealedPacket(TestPacket(2), kObjectPassword)), 0u);
    RoadPartition& partition = stage_.partition();
    const RoadKey fileKey{keyFile_.string(), "", kFilePassword};
    const RoadKey objectKey{"", kObject, kObjectPassword};

    // Encrypted with the packet of the key file: the file system goes offline.
    ASSERT_EQ(RunOperation(
                  hub::kPartitionEncryptButton, kEncryptDialog,
                  [&](QWidget* dialog) { return FillPartitionKey(dialog, fileKey); }, volume::PARTST_ENCRYPTED,
                  "encrypted", "2422-plain"),
              0u)
        << Logs();
    EXPECT_NE(partition.RawSha256(), partition.originalSha256());
    EXPECT_EQ(partition.PlainSha256(TestPacket(1)), partition.originalSha256());
    EXPECT_FALSE(IsMountPoint(partition.mountPoint()));
    EXPECT_FALSE(fs::exists(volume::PartitionStateFolderPath() /
                            *volume::PartitionStateFileName(partition.volumeName(), volume::kProgressFileExtension)));

    // Mounted on X: through the mount dialog and its chooser, every file intact.
    {
        DialogSteps steps;
        SelectAndPress(steps, stage_, hub::kPartitionMountButton, "");
        steps.On(kPartitionMountDialog, "the mount's key", [&](QWidget* dialog) {
            if (FillPartitionKey(dialog, fileKey)) Press(dialog, kChooseLetter);  // the chooser
        });
        steps.On(kMountPointChooser, "the letter", [&](QWidget* chooser) {
            if (!ChooseLetter(chooser, kLetter)) return;
            stage_.Shoot(chooser, "381-letter");
            Press(chooser, kOk);
        });
        steps.On(
            kPartitionMountDialog, "mount",
            [&](QWidget* dialog) {
                stage_.Shoot(dialog, "2426-mount");
                Press(dialog, kOk);
            },
            [](QWidget* dialog) {
                const auto* point = qobject_cast<QLabel*>(dialogs::ControlById(dialog, kMountPointText));
                return point != nullptr && !point->text().isEmpty();
            });
        steps.On(
            kPartitionListDialog, "the list after the mount",
            [&](QWidget* list) {
                stage_.Shoot(list, "2422-after-mount");
                hub::PostDialogCommand(list->window(), kClose);
            },
            [](QWidget*) { return IsMountPoint(LetterFolder(kLetter)); });
        ASSERT_EQ(RunSteps(steps,
                           [](volume::testing::RecordingBoxes& boxes) -> uint32_t {
                               if (!boxes.shown.empty()) return 2;
                               return StoredFilesIntact(LetterFolder(kLetter)) ? 0 : 3;
                           }),
                  0u)
            << Logs();
    }

    // Dismounted while a file is open, once the question is answered with force.
    {
        const std::unique_ptr<UserProcess> holder = HoldOpen(kRoadUser, LetterFolder(kLetter) / "note.txt");
        DialogSteps steps;
        steps.On(kPartitionListDialog, "dismount X:", [](QWidget* list) {
            const std::shared_ptr<hub::VirtualDriveOperations> drives = hub::MakeFacadeDrives();
            hub::DismountPartition(*drives, std::string(1, kLetter) + ":");
            hub::PostDialogCommand(list->window(), kClose);
        });
        steps.On(kQuestion, "the question about the open file", [&](QWidget* question) {
            stage_.Shoot(question, "116-files-open");
            Press(question, kForce);
        });
        ASSERT_EQ(RunSteps(steps), 0u) << Logs();
    }
    EXPECT_FALSE(IsMountPoint(LetterFolder(kLetter)));
    // The mount wrote to the file system (its journal and times): what the
    // partition holds now is what the decryption must give back.
    const std::string mounted = partition.PlainSha256(TestPacket(1));
    ASSERT_FALSE(mounted.empty());
    {
        DialogSteps steps;
        steps.On(kPartitionListDialog, "the list after the dismount", [&](QWidget* list) {
            stage_.Shoot(list, "2422-after-dismount");
            hub::PostDialogCommand(list->window(), kClose);
        });
        ASSERT_EQ(RunSteps(steps), 0u) << Logs();
    }

    // Re-encrypted from the file's packet to the token's.
    ASSERT_EQ(RunOperation(
                  hub::kPartitionRecryptButton, kRecryptDialog,
                  [&](QWidget* dialog) {
                      return FillPartitionKey(dialog, fileKey, true) && FillPartitionKey(dialog, objectKey);
                  },
                  volume::PARTST_ENCRYPTED, "recrypted"),
              0u)
        << Logs();
    EXPECT_EQ(partition.PlainSha256(TestPacket(2)), mounted);

    // Decrypted with the token's packet: the bytes come back.
    ASSERT_EQ(
        RunOperation(
            hub::kPartitionDecryptButton, kDecryptDialog,
            [&](QWidget* dialog) { return FillPartitionKey(dialog, objectKey); }, volume::PARTST_NORMAL, "decrypted"),
        0u)
        << Logs();
    EXPECT_EQ(partition.RawSha256(), mounted);
    // Taken offline by the encryption, it stays mounted nowhere; its file
    // system mounts again where it was, every file intact.
    EXPECT_FALSE(IsMountPoint(partition.mountPoint()));
    ASSERT_TRUE(partition.MountAgain());
    EXPECT_TRUE(partition.MountedWithFiles());
}

}  // namespace
}  // namespace cv::system_test
