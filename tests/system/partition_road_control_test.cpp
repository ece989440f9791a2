// The controls of a partition's encryption as a user drives them in the
// partition dialog (2422) on an X server of the test's own, over the
// installed road, with a loop device named by path standing in for the
// partition: a pause leaves its time out of the elapsed time shown; a
// cancel after two chunks is turned back downward to sector 0 (Cancel
// greyed), which gives back every byte; an encryption handed to the mount
// service is mounted through the mount dialog (2426) while the service
// finishes it; and a user who may not write the device is refused by every
// operation, the mount dialog, the lock request and the service's mount,
// with nothing changed. The user's dialogs run in a child, which prints
// every check that failed. Needs root, FUSE, loop devices, mkfs.ext4 and
// Xvfb.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/drives/drive_status.h"
#include "client/partition/mount_manager_volume_lock.h"
#include "cvdrv/cvdrv_ioctl.h"
#include "cvhub/common/program_text.h"
#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/partitions/partition_operation.h"
#include "cvhub/partitions/partition_operation_dialog.h"
#include "platform/base/win32_errors.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/cipher_host_environment.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/partition_disk.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/partition_road.h"
#include "tests/system/stored_files.h"
#include "tests/system/text_files.h"
#include "tests/system/user_programs.h"
#include "volume/image_crypt.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/partition_status.h"
#include "volume/partition/state_folder.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using hub::kPartitionDecryptButton;
using hub::kPartitionDismountButton;
using hub::kPartitionEncryptButton;
using hub::kPartitionMountButton;
using hub::kPartitionRecryptButton;
using volume::testing::RecordingBoxes;

const auto* const kCipherHost = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

constexpr uid_t kUser = 61071;      // a member of "disk": may write the device
constexpr uid_t kStranger = 61072;  // not in "disk": may neither read nor write it
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kChunkBytes = uint64_t(volume::kPartitionChunkSectors) * 512;
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kPauseButton = 10;
constexpr int kBrowseMountPoint = 1058;
constexpr int kProgressBar = 1128;
constexpr int kElapsedText = 1159;
constexpr int kMebibytesText = 1162;
constexpr int kBackgroundBox = hub::CPartitionOperationDialog::kBackground;
constexpr char kLetter = 'T';
constexpr const char* kPassword = "road control";
constexpr std::chrono::seconds kPause{30};

template <typename T>
T* ControlOf(QWidget* dialog, int id) {
    return qobject_cast<T*>(dialogs::ControlById(dialog, id));
}

std::string LabelText(QWidget* dialog, int id) {
    const auto* label = ControlOf<QLabel>(dialog, id);
    return label != nullptr ? label->text().toStdString() : std::string();
}

// "hh:mm:ss" in seconds; nullopt for anything else.
std::optional<uint64_t> Seconds(const std::string& text) {
    unsigned hours = 0, minutes = 0, seconds = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u%c", &hours, &minutes, &seconds, &end) != 3) return std::nullopt;
    return uint64_t(hours) * 3600 + minutes * 60 + seconds;
}

// The sectors of the two plaintexts' same places that are equal.
uint64_t EqualSectors(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    uint64_t equal = 0;
    for (size_t at = 0; at + 512 <= std::min(a.size(), b.size()); at += 512) {
        equal += std::memcmp(a.data() + at, b.data() + at, 512) == 0 ? 1 : 0;
    }
    return equal;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a user's child checks: every check that fails is printed; the
// child's result is how many failed.
class ChildReport {
public:
    void Check(bool ok, const std::string& what) {
        if (ok) return;
        ++failed_;
        std::cout << "check failed: " << what << std::endl;
    }
    uint32_t failed() const { return failed_; }

private:
    uint32_t failed_ = 0;
};

class PartitionRoadControl : public UserProgramsTest<kUser, kStranger> {
protected:
    void SetUp() override {}  // each test stages the size it needs

    // The road with a plain partition of `bytes`, and each user's key file
    // (a random packet sealed with the password).
    void Stage(uint64_t bytes) {
        UserProgramsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (const std::string missing = stage_.Start(root_.path() / "road", bytes); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        std::cout << "Pictures of the dialogs: " << stage_.shots().folder().string() << std::endl;
        packet_ = volume::testing::TestPacket(uint8_t(::getpid()));
        fs::create_directories(root_.path() / "keys");
        for (const uid_t uid : {kUser, kStranger}) {
            const fs::path file = KeyFile(uid);
            ASSERT_TRUE(WriteText(file, SealedPacket(packet_, kPassword)));
            ASSERT_EQ(::chown(file.c_str(), uid, uid), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
            ASSERT_TRUE(test::MakeRuntimeFolder(uid));
        }
    }

    // One run of the steps as `uid` with the supplementary `groups`:
    // `watch` called every few milliseconds meanwhile, `after` once they
    // all ran. 0 when every step ran and every check held.
    uint32_t Run(uid_t uid, const std::vector<gid_t>& groups, DialogSteps& steps, const ChildReport& report,
                 const std::function<void()>& watch = {}, const std::function<void(RecordingBoxes&)>& after = {}) {
        return programs_.As(
            uid,
            [&] {
                ::setenv("XDG_RUNTIME_DIR", (root_.path() / "run/user" / std::to_string(uid)).c_str(), 1);
                StartRoadApplication(stage_.display());
                QTimer watching;
                if (watch) {
                    QObject::connect(&watching, &QTimer::timeout, watch);
                    watching.start(2);
                }
                return RunPartitionSteps(stage_, steps, [&](RecordingBoxes& boxes) {
                    if (after) after(boxes);
                    return report.failed();
                });
            },
            240, groups);
    }
    uint32_t RunAsMember(DialogSteps& steps, const ChildReport& report, const std::function<void()>& watch = {},
                         const std::function<void(RecordingBoxes&)>& after = {}) {
        return Run(kUser, {DiskGroup()}, steps, report, watch, after);
    }

    // The partition's state file with that extension.
    fs::path StateFile(std::string_view extension) const {
        return volume::PartitionStateFolderPath() /
               volume::PartitionStateFileName(stage_.partition().volumeName(), extension).value_or("none");
    }
    // The progress file's count and operation; none when it is gone.
    std::optional<std::pair<uint32_t, uint32_t>> Recorded() const {
        const std::vector<uint8_t> bytes = ReadBytes(StateFile(volume::kProgressFileExtension));
        if (bytes.size() < 8) return std::nullopt;
        uint32_t count = 0, operation = 0;
        std::memcpy(&count, bytes.data(), 4);
        std::memcpy(&operation, bytes.data() + 4, 4);
        return std::pair{count, operation};
    }
    bool NoStateFiles() const {
        return !fs::exists(StateFile(volume::kProgressFileExtension)) &&
               !fs::exists(StateFile(volume::kJournalFileExtension));
    }
    volume::PartitionState DiskStatus() const {
        uint64_t processed = 0;
        const volume::VolumeRecord record = stage_.partition().Record();
        return volume::GetDiskStatus(record.volumeName, record.device, record.bytes / 512, processed);
    }
    std::string StateShown(QWidget* list) const { return PartitionStateShown(list, stage_.partition().volumeName()); }

    // The step that types the user's key into the dialog, then presses `button`.
    DialogSteps::Act TypeKey(ChildReport& report, int button = kOk, uid_t uid = kUser) const {
        return [this, &report, button, uid](QWidget* dialog) {
            report.Check(FillPartitionKey(dialog, Key(uid)), "the key is typed");
            PressLater(dialog, button);
        };
    }
    // The steps that start the partition's encryption from the list.
    DialogSteps& StartEncryption(DialogSteps& steps, ChildReport& report) const {
        SelectAndPress(steps, stage_, kPartitionEncryptButton);
        return steps.On(kEncryptDialog, "keys", TypeKey(report));
    }
    // The steps of the mount dialog: the key typed, the letter chosen, OK.
    DialogSteps& MountOnTheLetter(DialogSteps& steps, ChildReport& report, uid_t uid) const {
        return steps.On(kPartitionMountDialog, "keys of the mount", TypeKey(report, kBrowseMountPoint, uid))
            .On(kMountPointChooser, "letter",
                [&report](QWidget* chooser) {
                    report.Check(ChooseLetter(chooser, kLetter), "the letter is offered");
                    PressLater(chooser, kOk);
                })
            .On(kPartitionMountDialog, "mount it", [](QWidget* dialog) { PressLater(dialog, kOk); });
    }
    // Each user's own copy of the key file, with its password.
    fs::path KeyFile(uid_t uid) const { return root_.path() / "keys" / (std::to_string(uid) + ".pkey"); }
    RoadKey Key(uid_t uid = kUser) const { return {KeyFile(uid).string(), "", kPassword}; }

    PartitionRoadStage stage_;
    volume::PartitionKeyPacket packet_{};
};

// A pause of 30 s in the middle of an encryption: continued, the run ends
// with an elapsed time shown that leaves the pause out, though the dialog
// was open for longer than the pause.
TEST_F(PartitionRoadControl, APauseIsLeftOutOfTheElapsedTime) {
    ASSERT_NO_FATAL_FAILURE(Stage(16 * kChunkBytes));
    if (IsSkipped()) return;
    const uint64_t sectors = 16 * uint64_t(volume::kPartitionChunkSectors);
    ChildReport report;
    Clock::time_point opened, paused, closed;
    std::string atPause, last;
    // The elapsed time the progress dialog shows, as long as it shows.
    const auto watch = [&] {
        QWidget* progress = DialogForm(QApplication::activeModalWidget(), kPartitionProgressDialog);
        if (progress == nullptr) return;
        if (opened == Clock::time_point()) opened = Clock::now();
        closed = Clock::now();
        if (const std::string shown = LabelText(progress, kElapsedText); !shown.empty()) last = shown;
    };
    DialogSteps steps;
    StartEncryption(steps, report)
        .On(
            kPartitionProgressDialog, "pause", [](QWidget* dialog) { cvfob::testing::Press(dialog, kPauseButton); },
            [](QWidget* dialog) {
                const auto* bar = ControlOf<QProgressBar>(dialog, kProgressBar);
                return bar != nullptr && bar->value() > bar->minimum();
            })
        .On(
            kPartitionProgressDialog, "paused",
            [&](QWidget* dialog) {
                paused = Clock::now();
                atPause = LabelText(dialog, kElapsedText);
                stage_.Shoot(dialog, "2427-paused");
                const auto recorded = Recorded();
                report.Check(recorded && recorded->first > 0 && recorded->first < sectors,
                             "paused with part of the partition counted");
            },
            [](QWidget* dialog) {
                const auto* pause = ControlOf<QAbstractButton>(dialog, kPauseButton);
                return pause != nullptr && pause->text().toStdString() == hub::ProgramText("STR_BTN_CONTINUE");
            })
        .On(
            kPartitionProgressDialog, "continue", [](QWidget* dialog) { cvfob::testing::Press(dialog, kPauseButton); },
            [&](QWidget*) { return Clock::now() - paused >= kPause; });
    CloseWhenShown(steps, stage_, volume::PARTST_ENCRYPTED, "2422-paused-encrypted");
    EXPECT_EQ(RunAsMember(steps, report, watch,
                          [&](RecordingBoxes& boxes) {
                              const auto wall = std::chrono::duration_cast<std::chrono::seconds>(closed - opened);
                              const std::optional<uint64_t> before = Seconds(atPause);
                              const std::optional<uint64_t> after = Seconds(last);
                              std::cout << "elapsed at the pause " << atPause << ", at the end " << last
                                        << ", progress dialog open " << wall.count() << " s" << std::endl;
                              report.Check(wall >= kPause, "the dialog was open through the pause");
                              // Whole seconds, rounded down, on either side.
                              report.Check(after && before && *after >= *before &&
                                               *after + uint64_t(kPause.count()) <= uint64_t(wall.count()) + 1,
                                           "the elapsed time leaves the pause out");
                              report.Check(boxes.shown.empty(), "no box");
                          }),
              0u);
    EXPECT_TRUE(NoStateFiles()) << "an encryption that completed leaves no state";
    EXPECT_EQ(DiskStatus(), volume::PARTST_ENCRYPTED);
    EXPECT_EQ(stage_.partition().PlainSha256(packet_), stage_.partition().originalSha256());
}

// Cancelled after two chunks, then turned back through the decryption: the
// turn-back runs from the count down to 0 with Cancel greyed (and refused
// when asked for all the same), keeping the recorded operation; its
// progress file goes and the device's bytes are the original's again.
TEST_F(PartitionRoadControl, ACancelledEncryptionTurnsBackDownwardToTheOriginalBytes) {
    ASSERT_NO_FATAL_FAILURE(Stage(8 * kChunkBytes));
    if (IsSkipped()) return;
    const uint64_t sectors = 8 * uint64_t(volume::kPartitionChunkSectors);
    ChildReport report;
    std::optional<std::pair<uint32_t, uint32_t>> cancelled;
    std::vector<uint32_t> counts;  // seen while turning back
    bool turningBack = false;
    const auto watch = [&] {
        if (!turningBack) return;
        const auto recorded = Recorded();
        const uint32_t count = recorded ? recorded->first : 0;
        if (counts.empty() || counts.back() != count) counts.push_back(count);
        // At 0 the file is cleared to no operation before it goes.
        if (recorded && count != 0) {
            report.Check(recorded->second == volume::kPartitionEncrypt, "the turn-back keeps the recorded operation");
        }
    };
    DialogSteps steps;
    StartEncryption(steps, report)
        .On(
            kPartitionProgressDialog, "cancel after two chunks",
            [](QWidget* dialog) { cvfob::testing::Press(dialog, kCancel); },
            [](QWidget* dialog) {
                return std::atoi(LabelText(dialog, kMebibytesText).c_str()) >= int(2 * kChunkBytes / kMiB);
            })
        .On(kPartitionListDialog, "turn back",
            [&](QWidget* list) {
                cancelled = Recorded();
                const uint64_t done = cancelled ? cancelled->first : 0;
                const std::string encrypting =
                    PartitionStateTextOf(volume::PARTST_ENCRYPTING, uint32_t(done * 100 / sectors));
                report.Check(StateShown(list) == encrypting, "listed as " + encrypting + ": " + StateShown(list));
                turningBack = true;
                SelectPartition(list, stage_.partition().volumeName());
                PressLater(list, kPartitionDecryptButton);
            })
        .On(kDecryptDialog, "keys of the turn-back", TypeKey(report))
        .On(kPartitionProgressDialog, "greyed cancel", [&](QWidget* dialog) {
            stage_.Shoot(dialog, "2427-turning-back");
            const auto* cancel = ControlOf<QAbstractButton>(dialog, kCancel);
            report.Check(cancel != nullptr && !cancel->isEnabled(), "Cancel is greyed");
            // Asked for all the same (as closing the window asks): refused.
            hub::PostDialogCommand(dialog->window(), kCancel);
        });
    CloseWhenShown(steps, stage_, volume::PARTST_NORMAL, "2422-turned-back");
    EXPECT_EQ(
        RunAsMember(steps, report, watch,
                    [&](RecordingBoxes& boxes) {
                        std::cout << "cancelled at " << (cancelled ? cancelled->first : 0)
                                  << " sectors; counts seen while turning back:";
                        for (const uint32_t count : counts) std::cout << " " << count;
                        std::cout << std::endl;
                        report.Check(cancelled && cancelled->second == volume::kPartitionEncrypt &&
                                         cancelled->first >= 2 * volume::kPartitionChunkSectors &&
                                         cancelled->first % volume::kPartitionChunkSectors == 0,
                                     "the cancel kept whole chunks of the encryption");
                        bool downward = !counts.empty() && cancelled && counts.front() <= cancelled->first;
                        for (size_t i = 1; i < counts.size(); ++i) downward = downward && counts[i] < counts[i - 1];
                        report.Check(downward && counts.back() == 0, "the count went down to 0 and the file went");
                        report.Check(boxes.Texts() == std::vector<std::string>{hub::ProgramText("STR_PART_CANCEL")},
                                     "only the cancel was told");
                    }),
        0u);
    EXPECT_TRUE(NoStateFiles()) << "the turn-back leaves no state";
    EXPECT_EQ(stage_.partition().RawSha256(), stage_.partition().originalSha256());
    EXPECT_EQ(DiskStatus(), volume::PARTST_NORMAL);
}

// Handed to the mount service (box 3059): mounted through the mount dialog
// on a letter, its files read back while the service encrypts the rest and
// after; dismounted, the partition is encrypted whole: no sector is left
// as it was, and decrypted its file system is sound with the same files.
TEST_F(PartitionRoadControl, ABackgroundEncryptionIsFinishedByTheServiceWhileMounted) {
    if (const std::string missing = UserPrograms::Missing({"e2fsck", "debugfs"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_NO_FATAL_FAILURE(Stage(256 * kMiB));
    if (IsSkipped()) return;
    const std::vector<uint8_t> original = ReadBytes(stage_.partition().device());
    const fs::path letter = LetterFolder(kLetter);
    ChildReport report;
    DialogSteps steps;
    SelectAndPress(steps, stage_, kPartitionEncryptButton);
    steps
        .On(kEncryptDialog, "keys, in the background",
            [&](QWidget* dialog) {
                report.Check(FillPartitionKey(dialog, Key()), "the key is typed");
                auto* background = ControlOf<QAbstractButton>(dialog, kBackgroundBox);
                report.Check(background != nullptr && background->isVisible() && !background->isChecked(),
                             "the background box is offered, unticked");
                if (background != nullptr) background->click();
                stage_.Shoot(dialog, "2423-background");
                PressLater(dialog, kOk);
            })
        .On(kPartitionListDialog, "mount", [&](QWidget* list) {
            const auto recorded = Recorded();
            report.Check(recorded && recorded->first == volume::kHandOverSectors &&
                             recorded->second == volume::kPartitionEncrypt,
                         "handed over at {1024, 1160}");
            report.Check(StateShown(list) == PartitionStateTextOf(volume::PARTST_ENCRYPTING, 0),
                         "listed as encrypting: " + StateShown(list));
            SelectPartition(list, stage_.partition().volumeName());
            PressLater(list, kPartitionMountButton);
        });
    MountOnTheLetter(steps, report, kUser)
        .On(
            kPartitionListDialog, "files while the service encrypts",
            [&](QWidget*) {
                report.Check(Recorded().has_value(), "mounted while the service still encrypts");
                report.Check(StoredFilesIntact(letter), "the files read back while it encrypts");
            },
            [&](QWidget*) { return IsMountPoint(letter); })
        .On(
            kPartitionListDialog, "files once finished",
            [&](QWidget* list) {
                report.Check(StoredFilesIntact(letter), "the files read back once it finished");
                hub::PostDialogCommand(list->window(), kCancel);
            },
            [&](QWidget*) { return !Recorded().has_value(); });
    EXPECT_EQ(RunAsMember(steps, report, {},
                          [&](RecordingBoxes& boxes) {
                              report.Check(boxes.Texts() == std::vector<std::string>{hub::ProgramText(
                                                                "STR_IDLE_PARTITION_CAN_BE_MOUNTED")},
                                           "told that it can be mounted");
                              // The list knows our disks by volume GUID, so a partition named by
                              // path never shows as mounted: dismounted through the facade.
                              report.Check(hub::MakeFacadeDrives()->UnmountMountPoint(std::string(1, kLetter) + ":",
                                                                                      true) == volume::kDriveOk,
                                           "dismounted");
                          }),
              0u);
    ChildReport listed;
    DialogSteps listing;
    CloseWhenShown(listing, stage_, volume::PARTST_ENCRYPTED, "2422-background-finished");
    EXPECT_EQ(RunAsMember(listing, listed), 0u);
    EXPECT_FALSE(IsMountPoint(letter));
    EXPECT_TRUE(NoStateFiles()) << "the service finished";
    EXPECT_EQ(DiskStatus(), volume::PARTST_ENCRYPTED);

    // Every sector encrypted: none is as it was, and decrypted whole the
    // file system is sound with the files.
    const std::vector<uint8_t> stored = ReadBytes(stage_.partition().device());
    EXPECT_EQ(EqualSectors(original, stored), 0u) << "sectors left plain";
    std::vector<uint8_t> plain = stored;
    ImageKeyMaterial material{};
    volume::PacketKeyMaterial(packet_, 512, 0, material);
    ImageCryptContext context{};
    ASSERT_EQ(Image_CreatePartitionCryptContext(&material, &context), 0);
    ASSERT_EQ(Image_DecryptSectors(&context, plain.data(), uint32_t(plain.size() / 512), 0), 0);
    Image_DestroyCryptContext(&context);
    const fs::path decrypted = root_.path() / "decrypted.img";
    {
        std::ofstream out(decrypted, std::ios::binary);
        out.write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
    }
    std::string fsck;
    EXPECT_EQ(RunProgram({"e2fsck", "-f", "-n", decrypted.string()}, &fsck, &fsck), 0) << fsck;
    for (const StoredFile& file : kStoredFiles) {
        std::string contents, errors;
        EXPECT_EQ(
            RunProgram({"debugfs", "-R", std::string("cat /") + file.name, decrypted.string()}, &contents, &errors), 0)
            << errors;
        EXPECT_TRUE(contents == ContentOf(file)) << file.name;
    }
}

// A user who may not write the device (nor read it) is refused by every
// operation of the operation dialogs ("STR_PART_OPENDISK"), by the mount
// dialog, by the mount manager's lock and by the service's mount, on a
// plain partition and on an encrypted one; the list offers no operation;
// nothing changes.
TEST_F(PartitionRoadControl, AUserWhoMayNotWriteTheDeviceIsRefusedEverywhere) {
    ASSERT_NO_FATAL_FAILURE(Stage(4 * kChunkBytes));
    if (IsSkipped()) return;
    const RoadPartition& partition = stage_.partition();
    const auto refused = [&](const std::vector<uint32_t>& operations) {
        const volume::VolumeRecord record = partition.Record();
        ChildReport report;
        DialogSteps steps;
        // The list offers nothing; the mount dialog, opened as the start-up
        // mounting opens it for a permanent partition, refuses.
        steps.On(kPartitionListDialog, "list", [&](QWidget* list) {
            SelectPartition(list, record.volumeName);
            for (const int id : {kPartitionEncryptButton, kPartitionDecryptButton, kPartitionRecryptButton,
                                 kPartitionMountButton, kPartitionDismountButton}) {
                const auto* button = ControlOf<QAbstractButton>(list, id);
                report.Check(button != nullptr && !button->isEnabled(), "button " + std::to_string(id) + " greyed");
            }
            const std::shared_ptr<hub::VirtualDriveOperations> drives = hub::MakeFacadeDrives();
            hub::PartitionRow row;
            row.volumeName = record.volumeName;
            row.device = record.device;
            RoadPartitionServices(*drives, record).perform(kPartitionMountButton, row, list->window());
        });
        // Refused, the mount dialog stays open until cancelled.
        MountOnTheLetter(steps, report, kStranger)
            .On(kPartitionMountDialog, "refused", [](QWidget* dialog) { PressLater(dialog, kCancel); })
            .On(kPartitionListDialog, "close", [](QWidget* list) { PressLater(list, kCancel); });
        return Run(kStranger, {}, steps, report, {}, [&](RecordingBoxes& boxes) {
            report.Check(boxes.shown.size() == 1 && boxes.shown[0].icon == volume::BoxIcon::kError,
                         "the mount dialog refuses with an error box");
            for (const uint32_t operation : operations) {
                boxes.shown.clear();
                const hub::PartitionTarget target{record.volumeName, record.device, record.mountPath,
                                                  volume::PARTST_NORMAL, 0};
                volume::MountManagerVolumeLock lock(record.device);
                hub::PartitionOperationServices services;
                services.lock = &lock;
                QTimer::singleShot(0, [&] {
                    QWidget* dialog = DialogForm(QApplication::activeModalWidget(),
                                                 hub::CPartitionOperationDialog::TemplateFor(operation));
                    report.Check(FillPartitionKey(dialog, Key(kStranger), false) &&
                                     (operation != volume::kPartitionReencrypt ||
                                      FillPartitionKey(dialog, Key(kStranger), true)),
                                 "the keys are typed");
                    cvfob::testing::Press(dialog, kOk);
                    PressLater(dialog, kCancel);
                });
                hub::StartPartitionOperation(nullptr, target, operation, services);
                report.Check(boxes.Texts() == std::vector<std::string>{hub::ProgramText("STR_PART_OPENDISK")},
                             "operation " + std::to_string(operation) + " refused with STR_PART_OPENDISK");
            }
            volume::MountManagerVolumeLock lock(record.device);
            report.Check(!lock.Lock() && lock.lastError() == win32::kAccessDenied, "the lock is refused");
            ImageKeyMaterial material{};
            volume::PacketKeyMaterial(packet_, 512, 0, material);
            report.Check(Control("\\\\.\\cvdrv", cvdrv::IOCTL_DISK_MOUNT_VOLUME,
                                 PartitionMountRecord(kLetter, record.device, material)) == win32::kAccessDenied,
                         "the service's mount is refused");
        });
    };
    const std::string plain = partition.RawSha256();
    EXPECT_EQ(refused({volume::kPartitionEncrypt, volume::kPartitionDecrypt}), 0u);
    EXPECT_TRUE(partition.MountedWithFiles()) << "its file system stays where it was";
    EXPECT_EQ(partition.RawSha256(), plain);
    EXPECT_TRUE(NoStateFiles());

    // Encrypted by root, it is refused the same way.
    const volume::VolumeRecord record = partition.Record();
    volume::MountManagerVolumeLock lock(record.device);
    volume::PartitionCryptRequest request;
    request.volumeName = record.volumeName;
    request.device = record.device;
    request.operation = volume::kPartitionEncrypt;
    request.key = &packet_;
    request.lock = &lock;
    const std::atomic<bool> stop{false};
    ASSERT_EQ(volume::RunPartitionCrypt(request, stop).error, volume::PartitionCryptError::kNone);
    const std::string encrypted = partition.RawSha256();
    EXPECT_EQ(refused({volume::kPartitionDecrypt, volume::kPartitionReencrypt}), 0u);
    EXPECT_EQ(MountMap() & (uint64_t{1} << (kLetter - 'C')), 0u) << "nothing mounted";
    EXPECT_EQ(partition.RawSha256(), encrypted);
    EXPECT_TRUE(NoStateFiles());
    EXPECT_EQ(partition.PlainSha256(packet_), partition.originalSha256());
}

}  // namespace
}  // namespace cv::system_test
