// The partition operation dialogs (2423-2425), their progress dialog (2427)
// and the partition mount dialog (2426) driven offscreen over partitions that are files: the rules as
// tables (key sources, background box, texts, bar, outcomes), bad packets
// refused with their message and nothing run, whole runs (encrypt, decrypt,
// the hand-over), the label kept as an encryption starts, Pause then Cancel keeping the count, the turn-back with
// Cancel disabled, a refused lock that changes nothing, and the elapsed time
// leaving a pause out; the mount dialog's key check with and without the
// scrambler, and its mount point.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <thread>

#include "cvhub/dialogs/progress_bar_units.h"
#include "cvhub/partitions/partition_dialog.h"
#include "cvhub/partitions/partition_mount_dialog.h"
#include "cvhub/partitions/partition_mount_services.h"
#include "cvhub/partitions/partition_operation_dialog.h"
#include "cvhub/partitions/partition_operation_rules.h"
#include "cvhub/partitions/partition_progress_dialog.h"
#include "cvhub/partitions/partition_run.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "cvhub/testing/quiet_drives.h"
#include "volume/partition/state_folder.h"
#include "tests/support/token_stand_in.h"
#include "volume/settings/key_path_settings.h"
#include "volume/helpers/program_context.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/volume_label.h"
#include "tests/support/partition_disk.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using volume::kPartitionDecrypt;
using volume::kPartitionEncrypt;
using volume::kPartitionReencrypt;
using volume::PartitionCryptError;
using volume::PartitionKeyPacket;
using volume::testing::PartitionDisk;
using volume::testing::Sha256Hex;
using volume::testing::TestPacket;

// Registers the cipher host environment with gtest at static initialisation; the constant is never
// read.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);

// 2 << 20 bytes is 2 MiB, which is 4096 sectors of 512 bytes; kChunk is handed to the services as
// sectors per chunk, so 4096 / 64 gives the 64 chunks.
constexpr size_t kDiskBytes = 2 << 20;
constexpr uint32_t kChunk = 64;  // 64 chunks on the disk

// ---- rules ----

TEST(PartitionRulesTest, AKeySourceIsCompleteWithItsNameAndATickedPasswordTyped) {
    // As the cases' notes show, the first flag picks a key file over a token, the next two name a
    // file and a token object, and the last two are the ticked password box and the typed
    // password; a name given only for the source not chosen does not count.
    struct Case {
        PartitionKeyInputs inputs;
        bool complete;
    } const cases[] = {
        {{true, false, false, false, false}, false},  // no file named
        {{true, true, false, false, false}, true},
        {{true, true, false, true, false}, false},  // password box ticked, empty
        {{true, true, false, true, true}, true},
        {{false, true, false, false, false}, false},  // token chosen, nothing selected
        {{false, false, true, false, false}, true},
        {{false, false, true, true, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(PartitionKeyComplete(c.inputs), c.complete);
}

TEST(PartitionRulesTest, TheBackgroundBoxIsOnlyForAnEncryptionFromTheStart) {
    // The second argument is the count already processed, so any nonzero value is a resumed
    // encryption and the box is not offered.
    EXPECT_TRUE(OfferBackgroundBox(kPartitionEncrypt, 0));
    EXPECT_FALSE(OfferBackgroundBox(kPartitionEncrypt, 1));
    EXPECT_FALSE(OfferBackgroundBox(kPartitionDecrypt, 0));
    EXPECT_FALSE(OfferBackgroundBox(kPartitionReencrypt, 0));
}

TEST(PartitionRulesTest, ProgressTextsCountBytesOfTheSectorSizeAndGuardTheirArithmetic) {
    // Pace comes from the sectors done this run over the elapsed time, while percent and MiB come
    // from all sectors done. First row: 2048 of 8192 is 25%, 2048 sectors in 1 s leave 6144 for 3
    // s, and 2048 × 512 bytes is 1 MiB. Second row: 1024 this run gives 6 s left, and 2048 × 4096
    // bytes is 8 MiB.
    struct Case {
        uint64_t done, total;
        uint32_t sectorSize;
        uint64_t elapsedMs, doneThisRun;
        PartitionProgressTexts texts;
    } const cases[] = {
        {2048, 8192, 512, 1000, 2048, {"00:00:01", "00:00:03", "25", "1"}},
        {2048, 8192, 4096, 1000, 1024, {"00:00:01", "00:00:06", "25", "8"}},
        {0, 8192, 512, 0, 0, {"00:00:00", "", "0", "0"}},                   // no pace yet
        {9000, 8192, 512, 5000, 10, {"00:00:05", "00:00:00", "100", "4"}},  // past the total
        {0xFFFFFFFEull, 0xFFFFFFFFull, 4096, 1000, 0xFFFFFFFEull, {"00:00:01", "00:00:00", "99", "16777215"}},
        {1, 0, 512, 0, 1, {"00:00:00", "00:00:00", "0", "0"}},  // no total
    };
    // Edge rows: no time yet leaves the remaining text empty; 9000 past 8192 caps at 100% and 0 s
    // but still counts 9000 × 512 bytes as 4 MiB; 0xFFFFFFFE of 0xFFFFFFFF truncates to 99% and
    // 16777215 MiB without overflow; a zero total gives 0%.
    for (const Case& c : cases) {
        const PartitionProgressTexts texts = ProgressTexts(c.done, c.total, c.sectorSize, c.elapsedMs, c.doneThisRun);
        EXPECT_EQ(texts.elapsed, c.texts.elapsed) << c.done;
        EXPECT_EQ(texts.remaining, c.texts.remaining) << c.done;
        EXPECT_EQ(texts.percent, c.texts.percent) << c.done;
        EXPECT_EQ(texts.mebibytes, c.texts.mebibytes) << c.done;
    }
}

TEST(PartitionRulesTest, TheBarIsScaledToIntForTotalsPastTwoToThe31) {
    struct Case {
        uint64_t count, total;
        int units;
    } const cases[] = {
        {5, 10, 5},
        {0x7FFFFFFFull, 0x7FFFFFFFull, INT_MAX},
        {0x80000000ull, 0x100000000ull, 715827882},  // a third: the scale is 3
        {0xFFFFFFFFull, 0xFFFFFFFFull, 1431655765},
        {20, 10, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressBarUnits(c.count, c.total), c.units) << c.count;
        // However large the total, a full bar must map to a positive value.
        EXPECT_GT(ProgressBarUnits(c.total, c.total), 0);
    }
}

TEST(PartitionRulesTest, OutcomesTitlesAndCancelMessages) {
    // Only kStopped counts as a cancel; each other error listed is a failure.
    EXPECT_EQ(OutcomeOf(PartitionCryptError::kNone), kPartitionDone);
    EXPECT_EQ(OutcomeOf(PartitionCryptError::kStopped), kPartitionCancelled);
    for (const auto error : {PartitionCryptError::kWriteFailed, PartitionCryptError::kStateFailed,
                             PartitionCryptError::kBusy, PartitionCryptError::kWrongKey}) {
        EXPECT_EQ(OutcomeOf(error), kPartitionFailed);
    }
    EXPECT_STREQ(ProgressTitleKey(kPartitionEncrypt), "STR_PART_ENCRYPTING");
    EXPECT_STREQ(ProgressTitleKey(kPartitionDecrypt), "STR_PART_DECRYPTING");
    EXPECT_STREQ(ProgressTitleKey(kPartitionReencrypt), "STR_PART_RECRYPTING");
    // Encryption has its own cancel question; decryption and re-encryption share the other.
    EXPECT_STREQ(CancelMessageKey(kPartitionEncrypt), "STR_PART_CANCEL");
    EXPECT_STREQ(CancelMessageKey(kPartitionDecrypt), "STR_PART_REAL_CANCEL");
    EXPECT_STREQ(CancelMessageKey(kPartitionReencrypt), "STR_PART_REAL_CANCEL");
    EXPECT_TRUE(CancelAllowed(false));
    EXPECT_FALSE(CancelAllowed(true));
}

TEST(PartitionRulesTest, TheRecordedOperationDecidesContinueTurnBackOrRefusal) {
    using volume::PartitionRunMode;
    struct Case {
        uint32_t requested, recorded;
        PartitionRunMode mode;
    } const cases[] = {
        {kPartitionEncrypt, kPartitionEncrypt, PartitionRunMode::kContinue},
        {kPartitionEncrypt, kPartitionDecrypt, PartitionRunMode::kTurnBack},
        {kPartitionEncrypt, kPartitionReencrypt, PartitionRunMode::kRefused},
        {kPartitionDecrypt, kPartitionEncrypt, PartitionRunMode::kTurnBack},
        {kPartitionDecrypt, kPartitionDecrypt, PartitionRunMode::kContinue},
        {kPartitionDecrypt, kPartitionReencrypt, PartitionRunMode::kRefused},
        {kPartitionReencrypt, kPartitionEncrypt, PartitionRunMode::kRefused},
        {kPartitionReencrypt, kPartitionDecrypt, PartitionRunMode::kRefused},
        {kPartitionReencrypt, kPartitionReencrypt, PartitionRunMode::kContinue},
    };
    // Same operation continues, encrypt against decrypt in either direction turns back, and any
    // pairing of re-encryption with another operation is refused.
    for (const Case& c : cases) EXPECT_EQ(volume::PartitionCompatibility(c.requested, c.recorded), c.mode);
}

// ---- dialogs ----

// Each counted chunk takes a little while, as on a real disk, so that the
// dialog's commands land while the run goes on.
void SlowChunks(volume::PartitionCryptStep step) {
    // Only the count-written step sleeps, 5 ms per chunk, so a whole 64-chunk disk takes at least
    // about 320 ms and the 5 ms polls of When get a chance to act mid-run.
    if (step == volume::PartitionCryptStep::kCountWritten) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A lock that always refuses and counts its unlocks.
class FailingLock : public volume::PartitionVolumeLock {
public:
    bool Lock() override { return false; }
    void Unlock(bool) override { ++unlocks; }
    int unlocks = 0;
};

class PartitionOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first keeps entries from earlier tests out, so TextOf returns the texts of
        // these two files.
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        // Progress records go to the disk's own folder, and runs step kChunk sectors at a time.
        services_.stateFolder = disk_.folder();
        services_.chunkSectors = kChunk;
        target_.volumeName = volume::testing::kDiskVolume;
        target_.device = disk_.file();
    }
    void TearDown() override {
        // Drops any step seam so SlowChunks does not slow later tests.
        volume::PartitionCryptSeam::Set(nullptr);
        volume::ProgramTextMap().Clear();
    }
    static std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }

    volume::PartitionProgressFile Progress() const {
        // Reads the progress record for the disk's volume from its state folder, bounded by the
        // disk's sector count.
        return volume::ReadPartitionProgress(disk_.folder(), volume::testing::kDiskProgressName, disk_.sectors())
            .record;
    }

    // Runs the operation's progress as the dialog does; `act` runs on the
    // progress dialog once it is up.
    bool Run(uint32_t operation, const PartitionKeyPacket& key, bool background = false,
             const std::function<void(QWidget*)>& act = {}) {
        if (act) When([](QWidget*) { return true; }, act);
        // The timer queued by When can fire only while this call spins the progress dialog's modal
        // loop, since the call does not return until the run is over.
        return RunPartitionCrypt(nullptr, target_, operation, key, nullptr, background, services_);
    }

    // Calls `act` with the modal dialog on top once there is one for which
    // `ready` holds; nothing once the test is over.
    void When(const std::function<bool(QWidget*)>& ready, const std::function<void(QWidget*)>& act) {
        // The timers are tied to context_, a member of the fixture, so Qt drops any pending retry
        // when the fixture is destroyed.
        QTimer::singleShot(5, context_.get(), [this, ready, act] {
            QWidget* dialog = QApplication::activeModalWidget();
            // With no modal dialog yet, or one that does not fit, another 5 ms poll is queued; it
            // keeps polling until one fits.
            if (dialog == nullptr || !ready(dialog)) return When(ready, act);
            act(dialog);
        });
    }

    template <typename T>
    static T* Child(QWidget* dialog, int id) {
        // Controls are found by an object name equal to their numeric id.
        return dialog->findChild<T*>(QString::number(id));
    }

    // `size` lets a case write a cut-short packet, such as 183 bytes below; an empty password
    // leaves the packet unsealed.
    fs::path PacketFile(const PartitionKeyPacket& packet, const std::string& password, size_t size = 184) {
        PartitionKeyPacket sealed = packet;
        if (!password.empty()) {
            EXPECT_TRUE(volume::CryptPartitionKey(password, sealed, false));
        }
        // Each call gets a fresh name (key1, key2, …) in the key disk's folder, so files within a
        // test never clash.
        const fs::path path = keys_.file().parent_path() / ("key" + std::to_string(++files_));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&sealed), std::streamsize(size));
        return path;
    }

    PartitionDisk disk_{kDiskBytes, 512};
    PartitionDisk keys_{4096, 512};  // its folder holds the key files
    PartitionOperationServices services_;
    PartitionTarget target_;
    volume::testing::RecordingBoxes boxes_;
    int files_ = 0;
    // Receiver for When's timers; see When.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

TEST_F(PartitionOperationTest, AWholeEncryptionAndDecryptionGiveTheSameBytesBack) {
    const PartitionKeyPacket key = TestPacket(1);
    ASSERT_TRUE(Run(kPartitionEncrypt, key));
    // After encryption the bytes differ from the original, and after decryption they match it
    // again, so the same key must undo the change.
    EXPECT_NE(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    EXPECT_FALSE(disk_.Has(".bin"));
    ASSERT_TRUE(Run(kPartitionDecrypt, key));
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    EXPECT_FALSE(disk_.Has(".bin"));
    EXPECT_TRUE(boxes_.shown.empty());
}

// An encrypted partition shows no label of its own: the one it had as its
// encryption started is kept for the list (over an older one), not the
// none it has after; a refused start keeps nothing.
TEST_F(PartitionOperationTest, AnEncryptionKeepsTheLabelThePartitionHadAsItStarted) {
    std::vector<uint8_t> labelled = disk_.original();
    // The swap header's label; libblkid reads it only where padding words 32
    // and 33 after it are zero.
    constexpr char kLabel[16] = "Swap data";
    // 1024 + 28 puts the 16-byte label at byte 1052 of the copy.
    std::memcpy(labelled.data() + 1024 + 28, kLabel, sizeof kLabel);
    // Padding words 32 and 33 are 4 bytes each, starting at 1024 + 44 + 128 = 1196, hence the 8
    // zero bytes.
    std::memset(labelled.data() + 1024 + 44 + 32 * 4, 0, 8);
    disk_.Write(labelled);
    // Seeds an older saved label, drive 3 and "stale", which only a started encryption may
    // replace.
    ASSERT_EQ(volume::WriteSavedVolumeLabel(disk_.folder(), target_.volumeName, {3, "stale"}), 0u);
    const auto saved = [&] {
        volume::SavedVolumeLabel label;
        EXPECT_EQ(volume::ReadSavedVolumeLabel(disk_.folder(), target_.volumeName, label), 0u);
        return std::make_pair(label.driveIndex, label.label);
    };
    EXPECT_FALSE(Run(kPartitionDecrypt, TestPacket(1))) << "a plain partition does not decrypt";
    EXPECT_EQ(saved(), std::make_pair(3, std::string("stale")));
    // A folder mount path rather than a drive, which the saved label records as drive index -1.
    target_.mountPath = "/media/swap";
    ASSERT_TRUE(Run(kPartitionEncrypt, TestPacket(1)));
    EXPECT_EQ(saved(), std::make_pair(-1, std::string("Swap data"))) << "no drive letter for a folder";
    // Marks the target encrypted so the decryption is let through.
    target_.state = volume::PARTST_ENCRYPTED;
    ASSERT_TRUE(Run(kPartitionDecrypt, TestPacket(1)));
    EXPECT_EQ(saved(), std::make_pair(-1, std::string("Swap data"))) << "only an encryption keeps it";
}

TEST_F(PartitionOperationTest, RefusalsBeforeTheRunChangeNothingAndSayWhy) {
    // A plain partition does not decrypt; a refused lock never lets the run go on.
    EXPECT_FALSE(Run(kPartitionDecrypt, TestPacket(1)));
    FailingLock lock;
    services_.lock = &lock;
    // The lock is the only thing that changes from the refused decryption above, so its refusal is
    // the second box.
    EXPECT_FALSE(Run(kPartitionEncrypt, TestPacket(1)));
    // One box per refusal, in the order the runs were tried.
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{TextOf("STR_PART_INVKEY"), TextOf("STR_PART_LOCKDISK")}));
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    // A zero count shows that neither refusal recorded any progress.
    EXPECT_EQ(Progress().Processed, 0u);
}

TEST_F(PartitionOperationTest, PauseThenCancelKeepsTheCountAndTheTurnBackCannotBeCancelled) {
    const PartitionKeyPacket key = TestPacket(2);
    volume::PartitionCryptSeam::Set(SlowChunks);
    // Paused once the first chunks are counted.
    When([](QWidget* dialog) { return Child<QProgressBar>(dialog, 1128)->value() > 0; },
         [](QWidget* dialog) {
             EXPECT_TRUE(Child<QWidget>(dialog, 2)->isEnabled());
             // Pause goes first, so the run stops with a partial count; the Cancel that follows
             // then asks the encryption's cancel question, and the record keeps the paused count.
             PostDialogCommand(dialog, CPartitionProgressDialog::kPause);
             PostDialogCommand(dialog, 2);
         });
    ASSERT_TRUE(Run(kPartitionEncrypt, key));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_PART_CANCEL")});
    const volume::PartitionProgressFile paused = Progress();
    EXPECT_EQ(paused.Operation, kPartitionEncrypt);
    EXPECT_GT(paused.Processed, 0u);
    EXPECT_LT(paused.Processed, disk_.sectors());

    // Decrypting now turns the encryption back: Cancel is off and ignored.
    bool cancelOff = false;
    // Decrypting with the same key over a paused encryption turns it back; Cancel must be disabled
    // in that dialog.
    ASSERT_TRUE(Run(kPartitionDecrypt, key, false, [&](QWidget* dialog) {
        cancelOff = !Child<QWidget>(dialog, 2)->isEnabled();
        PostDialogCommand(dialog, 2);
    }));
    EXPECT_TRUE(cancelOff);
    // Still one box: the Cancel posted during the turn-back asked nothing.
    EXPECT_EQ(boxes_.shown.size(), 1u);
    // The turn-back undid the encrypted part, so the whole disk matches the original again.
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    EXPECT_FALSE(disk_.Has(".bin"));
}

TEST_F(PartitionOperationTest, TheBackgroundEncryptionStopsAtTheHandOverAndSaysTheDiskCanBeMounted) {
    // The third argument asks for the background choice.
    ASSERT_TRUE(Run(kPartitionEncrypt, TestPacket(3), true));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_IDLE_PARTITION_CAN_BE_MOUNTED")});
    const volume::PartitionProgressFile record = Progress();
    // The hand-over happens at 1024 sectors, 16 chunks of 64, and the record keeps the operation
    // as encrypt.
    EXPECT_EQ(record.Processed, 1024u);
    EXPECT_EQ(record.Operation, kPartitionEncrypt);
    const std::vector<uint8_t> now = disk_.Read();
    // Bytes from 1024 × 512 = 524288 on are untouched, so the run stopped exactly at the
    // hand-over.
    EXPECT_TRUE(std::equal(now.begin() + 1024 * 512, now.end(), disk_.original().begin() + 1024 * 512));
}

// The elapsed time counts only while a worker runs.
TEST_F(PartitionOperationTest, ThePausedTimeIsLeftOutOfTheElapsedTime) {
    const PartitionKeyPacket key = TestPacket(4);
    volume::PartitionCryptJob job;
    // Prepares the job directly on the disk's request, so PartitionRun is driven without any
    // dialog.
    ASSERT_EQ(job.Prepare(disk_.Request(kPartitionEncrypt, &key, nullptr, kChunk)), PartitionCryptError::kNone);
    volume::PartitionCryptSeam::Set(SlowChunks);
    std::atomic<uint64_t> now{0};
    // The clock is the atomic `now`, so the test sets the elapsed time instead of waiting for it.
    PartitionRun run(job, {}, [&] { return now.load(); });
    ASSERT_TRUE(run.Start());
    while (run.Read().done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The run is stopped at 2000 ms, so its elapsed time is 2 s.
    now = 2000;
    run.Stop();
    EXPECT_EQ(run.Read().result, PartitionCryptError::kStopped);
    // Time that passes while stopped must not be added.
    now = 62000;  // a minute's pause
    EXPECT_EQ(run.Read().texts.elapsed, "00:00:02");
    ASSERT_TRUE(run.Start());
    // The clock moves from 62000 to 63000 during the second run, so that run adds 1 s and the
    // total is 3 s.
    now = 63000;
    while (!run.Read().ended || run.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const PartitionRun::State state = run.Read();
    EXPECT_EQ(state.result, PartitionCryptError::kNone);
    EXPECT_EQ(state.texts.elapsed, "00:00:03");
    EXPECT_EQ(state.texts.percent, "100");
    // The whole disk is 4096 × 512 bytes, which is 2 MiB.
    EXPECT_EQ(state.texts.mebibytes, "2");
    // Close is called only after the run has ended and reports no error.
    EXPECT_EQ(job.Close(), PartitionCryptError::kNone);
}

// ---- the operation dialogs ----

class OperationDialogTest : public PartitionOperationTest {
protected:
    // What the run callback last received, plus how often it ran.
    struct Ran {
        int calls = 0;
        PartitionKeyPacket key{};
        bool oldKey = false;
        bool background = false;
    };

    // Runs the dialog for `operation`; `act` runs once it is shown, then it
    // is cancelled if still open.
    int Show(uint32_t operation, const std::function<void(QWidget*)>& act) {
        // The run callback only records its arguments; the second callback claims a key file lies
        // on the partition when the device matches the target and the file's folder is
        // onPartition_.
        CPartitionOperationDialog dialog(
            target_, operation,
            [this](QWidget*, const PartitionTarget&, uint32_t, const PartitionKeyPacket& key,
                   const PartitionKeyPacket* old, bool background) {
                ++ran_.calls;
                ran_.key = key;
                ran_.oldKey = old != nullptr;
                ran_.background = background;
                return true;
            },
            [this](const fs::path& keyFile, const fs::path& device) {
                return device == target_.device && keyFile.parent_path() == onPartition_;
            });
        // A zero timer fires once Show has entered the dialog's loop.
        QTimer::singleShot(0, [&] {
            act(dialog.window());
            // Command 2 cancels a dialog still open, so Show always returns.
            if (dialog.window() != nullptr && dialog.window()->isVisible()) PostDialogCommand(dialog.window(), 2);
        });
        // Returns the dialog's result; an accepted dialog gives 1 in the tests below.
        return dialog.Show(nullptr);
    }
    static void Type(QWidget* dialog, int id, const QString& text) { Child<QLineEdit>(dialog, id)->setText(text); }
    static void Tick(QWidget* dialog, int id, bool on) { Child<QAbstractButton>(dialog, id)->setChecked(on); }
    static bool Enabled(QWidget* dialog, int id) { return Child<QWidget>(dialog, id)->isEnabled(); }
    static void Ok(QWidget* dialog) {
        Child<QAbstractButton>(dialog, 1)->click();
        // Lets the handlers queued by the click run before the caller checks the dialog.
        QApplication::processEvents();
    }

    // Opens the partition list on `services`, selects its first row, lets
    // `before` and `after` look at the list around pressing `button` (the
    // list is built anew after it); an
    // operation's dialog takes `packet` without a password.
    void PressInList(const PartitionDialogServices& services, int button, const fs::path& packet,
                     const std::function<void(QWidget*)>& before, const std::function<void(QWidget*)>& after) {
        // Waits for the list dialog, found by its tree "1130", before selecting the first row.
        When([](QWidget* dialog) { return dialog->findChild<QTreeWidget*>("1130") != nullptr; },
             [&, button](QWidget* list) {
                 auto* tree = list->findChild<QTreeWidget*>("1130");
                 tree->setCurrentItem(tree->topLevelItem(0));
                 before(list);
                 // Buttons up to kPartitionRecryptButton open an operation dialog. Its fill-in is
                 // queued before the click, because the click blocks in that dialog's modal loop.
                 // The fill-in unticks the password box, types the packet path and accepts.
                 if (button <= kPartitionRecryptButton) {
                     When([](QWidget* dialog) { return dialog->findChild<QWidget*>("1059") != nullptr; },
                          [&](QWidget* operation) {
                              Tick(operation, 1149, false);
                              Type(operation, 1059, QString::fromStdString(packet.string()));
                              Child<QAbstractButton>(operation, 1)->click();
                          });
                 }
                 Child<QAbstractButton>(list, button)->click();
                 // Runs once the click has returned, after the list has been built again.
                 after(list);
                 PostDialogCommand(list, 2);
             });
        CPartitionDialog(services).DoModal(CPartitionDialog::kTemplate, nullptr);
    }

    Ran ran_;
    // The folder whose files the key place finds on the partition.
    fs::path onPartition_;
};

TEST_F(OperationDialogTest, OkNeedsEachKeySourceCompleteAndTheBoxShowsOnlyForAFreshEncryption) {
    Show(kPartitionEncrypt, [](QWidget* dialog) {
        // The background box "3059" is visible for an encryption that starts from zero.
        EXPECT_FALSE(dialog->findChild<QWidget*>("3059")->isHidden());
        EXPECT_FALSE(Enabled(dialog, 1));  // password box ticked, nothing typed
        Type(dialog, 1059, "/some/key");
        EXPECT_FALSE(Enabled(dialog, 1));
        Type(dialog, 1055, "secret");
        EXPECT_TRUE(Enabled(dialog, 1));
        Tick(dialog, 1149, false);
        EXPECT_TRUE(Enabled(dialog, 1));
        // With the password box unticked, the password field is disabled and a file alone
        // completes the key.
        EXPECT_FALSE(Enabled(dialog, 1055));
        Tick(dialog, 1163, true);  // a token object, none listed
        EXPECT_FALSE(Enabled(dialog, 1));
        EXPECT_FALSE(Enabled(dialog, 1059));
        EXPECT_TRUE(Enabled(dialog, 1145));
        EXPECT_FALSE(Enabled(dialog, 1165));  // no token device configured
    });
    // A resumed encryption, 64 sectors already processed, hides the background box.
    target_.state = volume::PARTST_ENCRYPTING;
    target_.processed = 64;
    Show(kPartitionEncrypt, [](QWidget* dialog) { EXPECT_TRUE(dialog->findChild<QWidget*>("3059")->isHidden()); });
    Show(kPartitionReencrypt, [](QWidget* dialog) {
        Tick(dialog, 1149, false);
        Type(dialog, 1059, "/new/key");
        // Re-encryption also needs the current key, in its own group of controls.
        EXPECT_FALSE(Enabled(dialog, 1));  // the current key is missing
        Tick(dialog, 1169, false);
        Type(dialog, 1060, "/old/key");
        EXPECT_TRUE(Enabled(dialog, 1));
        // The two sources' radio buttons are apart.
        Tick(dialog, 1177, true);
        EXPECT_TRUE(Child<QAbstractButton>(dialog, 1162)->isChecked());
    });
    EXPECT_EQ(ran_.calls, 0);
}

TEST_F(OperationDialogTest, BadPacketsAreRefusedWithTheirMessageAndNothingRuns) {
    const PartitionKeyPacket good = TestPacket(5);
    PartitionKeyPacket unsigned_ = good;
    // A zeroed signature makes the packet fail its signature check.
    unsigned_.Signature = 0;
    const fs::path fifo = keys_.file().parent_path() / "fifo";
    // A FIFO cannot be read as a packet file, the same as a directory or a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The disk file's own folder stands for the partition's mount, so a key stored there is
    // refused.
    const fs::path mounted = fs::path(disk_.file()).parent_path();
    struct Case {
        fs::path file;
        std::string password;
        const char* message;
    } const cases[] = {
        {PacketFile(good, "pw", 183), "pw", "STR_PARTKEY_READ"},
        {PacketFile(unsigned_, ""), "", "STR_PARTKEY_INVSIG"},
        {PacketFile(good, "right"), "wrong", "STR_PARTKEY_INVPASS"},
        {PacketFile(good, "right"), "", "STR_PARTKEY_INVPASS"},
        {keys_.file().parent_path(), "", "STR_PARTKEY_READ"},  // a directory
        {fifo, "", "STR_PARTKEY_READ"},
        {keys_.file().parent_path() / "missing", "", "STR_PARTKEY_READ"},
        {mounted / "key-on-partition", "", "STR_PART_KEYONDRIVE"},
    };
    // Cases store only paths, so this file only has to exist before the dialogs run.
    std::ofstream(mounted / "key-on-partition", std::ios::binary)
        .write(reinterpret_cast<const char*>(&good), sizeof good);
    // Makes the on-partition callback match files in the disk's folder.
    onPartition_ = mounted;
    for (const Case& c : cases) {
        boxes_.shown.clear();
        Show(kPartitionEncrypt, [&](QWidget* dialog) {
            Tick(dialog, 1149, !c.password.empty());
            Type(dialog, 1055, QString::fromStdString(c.password));
            Type(dialog, 1059, QString::fromStdString(c.file.string()));
            Ok(dialog);
            // A refused packet keeps the dialog open, with its message shown.
            EXPECT_TRUE(dialog->isVisible()) << c.file;
        });
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf(c.message)}) << c.file;
    }
    EXPECT_EQ(ran_.calls, 0);
}

TEST_F(OperationDialogTest, AGoodPacketRunsDecryptedWithTheChosenBackground) {
    const PartitionKeyPacket good = TestPacket(6);
    const fs::path sealed = PacketFile(good, "right");
    EXPECT_EQ(Show(kPartitionEncrypt,
                   [&](QWidget* dialog) {
                       Type(dialog, 1055, "right");
                       Type(dialog, 1059, QString::fromStdString(sealed.string()));
                       Tick(dialog, 3059, true);
                       Ok(dialog);
                   }),
              1);
    EXPECT_EQ(ran_.calls, 1);
    // The run receives the packet already unsealed, byte for byte the original.
    EXPECT_EQ(std::memcmp(&ran_.key, &good, sizeof good), 0);
    EXPECT_TRUE(ran_.background);
    EXPECT_FALSE(ran_.oldKey);

    const fs::path plain = PacketFile(TestPacket(7), "");
    EXPECT_EQ(Show(kPartitionReencrypt,
                   [&](QWidget* dialog) {
                       // Re-ticks the password box for the sealed new key; the old key is unsealed
                       // and needs no password.
                       Tick(dialog, 1149, true);
                       Type(dialog, 1055, "right");
                       Type(dialog, 1059, QString::fromStdString(sealed.string()));
                       Tick(dialog, 1169, false);
                       Type(dialog, 1060, QString::fromStdString(plain.string()));
                       Ok(dialog);
                   }),
              1);
    EXPECT_EQ(ran_.calls, 2);
    EXPECT_TRUE(ran_.oldKey);
    EXPECT_FALSE(ran_.background);
    EXPECT_TRUE(boxes_.shown.empty());
}

// The partition list's buttons open the operation dialogs, which run on
// the machine's state folder.
TEST_F(OperationDialogTest, ThePartitionListEncryptsAndDecryptsThroughItsDialogs) {
    test::ScopedStateRoot root;
    std::string why;
    // Without a writable state folder on this machine the test cannot run, so it is skipped, not
    // failed.
    if (volume::MakePartitionStateFolder(why) != 0) GTEST_SKIP() << "no partition state folder: " << why;
    testing::QuietDrives drives;
    PartitionDialogServices services = MachinePartitionServices(drives);
    // With no tools given, only the three operation buttons are offered.
    EXPECT_EQ(services.operations, (std::set<int>{1160, 1161, 1162}));
    // A single volume backed by the test disk, so row 0 is always that disk.
    services.listVolumes = [&] {
        return std::vector<volume::VolumeRecord>{{volume::testing::kDiskVolume, "", "", disk_.file(), kDiskBytes, 512}};
    };
    const fs::path packet = PacketFile(TestPacket(8), "");
    std::vector<std::string> states;
    const auto state = [&](QWidget* list) {
        // Records the state column of row 0 before and after each press.
        states.push_back(list->findChild<QTreeWidget*>("1130")->topLevelItem(0)->text(1).toStdString());
    };
    const auto operate = [&](int button) { PressInList(services, button, packet, state, state); };
    operate(1160);
    EXPECT_NE(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    operate(1161);
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    // Normal before the encryption and encrypted after it, then encrypted before the decryption
    // and normal after it.
    EXPECT_EQ(states,
              (std::vector<std::string>{TextOf("STR_PART_STATUS_NORMAL"), TextOf("STR_PART_STATUS_ENCRYPTED"),
                                        TextOf("STR_PART_STATUS_ENCRYPTED"), TextOf("STR_PART_STATUS_NORMAL")}));
    EXPECT_TRUE(boxes_.shown.empty());
}

// The program's tools: each operation takes a lock on the row's device for
// its whole run (the remount asked only once the partition is plain again),
// Mount opens the mount dialog for the row's partition, and Dismount asks
// the facade to dismount the mount point the list shows.
TEST_F(OperationDialogTest, ThePartitionListLocksEachDeviceAndMountsAndDismountsThroughItsTools) {
    test::ScopedStateRoot root;
    std::string why;
    if (volume::MakePartitionStateFolder(why) != 0) GTEST_SKIP() << "no partition state folder: " << why;
    struct Locks {
        std::vector<fs::path> devices;
        std::vector<bool> remounts;
    } locks;
    class RecordingLock : public volume::PartitionVolumeLock {
    public:
        explicit RecordingLock(Locks& locks) : locks_(locks) {}
        bool Lock() override { return true; }
        void Unlock(bool remount) override { locks_.remounts.push_back(remount); }

    private:
        Locks& locks_;
    };
    struct Drives : testing::QuietDrives {
        std::vector<MountedImage> GetMountedImages() override { return mounted; }
        bool UnmountMountPointWithQuestion(const std::string& mountPoint, bool) override {
            dismounted.push_back(mountPoint);
            return true;
        }
        std::vector<MountedImage> mounted;
        std::vector<std::string> dismounted;
    } drives;
    std::vector<std::string> mountDialogs;
    PartitionTools tools;
    // Records each device a lock is asked for; every lock accepts.
    tools.makeLock = [&](const fs::path& device, const std::string&) -> std::unique_ptr<volume::PartitionVolumeLock> {
        locks.devices.push_back(device);
        return std::make_unique<RecordingLock>(locks);
    };
    tools.mountDialog = [&](QWidget*, const std::string& volumeName) {
        mountDialogs.push_back(volumeName);
        return true;
    };
    PartitionDialogServices services = MachinePartitionServices(drives, tools);
    // The tools add the Mount and Dismount buttons to the three operations.
    EXPECT_EQ(services.operations, (std::set<int>{1160, 1161, 1162, 1163, 1164}));
    services.listVolumes = [&] {
        return std::vector<volume::VolumeRecord>{{volume::testing::kDiskVolume, "", "", disk_.file(), kDiskBytes, 512}};
    };
    const fs::path packet = PacketFile(TestPacket(8), "");
    std::vector<std::set<int>> enabled;
    const auto buttons = [&](QWidget* list) {
        std::set<int> on;
        for (int id = 1160; id <= 1164; ++id) {
            if (Enabled(list, id)) on.insert(id);
        }
        enabled.push_back(on);
    };
    const auto nothing = [](QWidget*) {};
    const auto press = [&](int button) { PressInList(services, button, packet, buttons, nothing); };
    press(1160);
    press(1163);
    // Reports the disk as mounted on "D:", so the list enables only Dismount and passes that mount
    // point on.
    drives.mounted = {{3, volume::testing::kDiskVolume, "D:"}};
    press(1164);
    drives.mounted.clear();
    press(1161);
    // Buttons enabled before each press: on a plain disk only encrypt; on an encrypted disk, not
    // mounted, the three that act on it; while mounted only dismount.
    EXPECT_EQ(enabled, (std::vector<std::set<int>>{{1160}, {1161, 1162, 1163}, {1164}, {1161, 1162, 1163}}));
    EXPECT_EQ(locks.devices, (std::vector<fs::path>{disk_.file(), disk_.file()}));
    // One lock per operation; the decryption's lock asks for a remount at unlock and the
    // encryption's does not.
    EXPECT_EQ(locks.remounts, (std::vector<bool>{false, true}));
    EXPECT_EQ(mountDialogs, (std::vector<std::string>{volume::testing::kDiskVolume}));
    EXPECT_EQ(drives.dismounted, (std::vector<std::string>{"D:"}));
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    EXPECT_TRUE(boxes_.shown.empty());
}
// A packet kept as a "P" object on the one token present.
TEST_F(OperationDialogTest, PacketsComeFromPartitionObjectsOfTheOneTokenPresent) {
    test::ScopedStateRoot root;
    CvtDeviceInfo device{};
    // Key path settings take a device entry whose library name is set here.
    std::strcpy(device.fileName, "stand-in.so");
    ASSERT_EQ(volume::SetKeyPathSettings(&device, "", 0), 0u);
    volume::testing::TokenStandIn tokens;
    const PartitionKeyPacket good = TestPacket(10);
    PartitionKeyPacket sealed = good;
    ASSERT_TRUE(volume::CryptPartitionKey("right", sealed, false));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sealed);
    // Only objects named with the "P" prefix are listed, without that prefix. "Pshort" is one byte
    // short, and the "K" object is left out.
    tokens.state().objects["Pbackup"].assign(bytes, bytes + sizeof sealed);
    tokens.state().objects["Pshort"].assign(bytes, bytes + sizeof sealed - 1);
    tokens.state().objects["Kimage key"].assign(64, 1);
    struct Case {
        std::vector<std::string> tokens;
        QString object;
        std::vector<std::string> listed;
        std::vector<std::string> boxes;
        int runs;
    } const cases[] = {
        {{"Token 1"}, "backup", {"backup", "short"}, {}, 1},
        {{"Token 1"}, "short", {"backup", "short"}, {TextOf("STR_PARTKEY_READ")}, 0},
        {{"Token 1", "Token 2"}, "backup", {}, {}, 0},  // two tokens: nothing listed, OK stays off
        {{}, "backup", {}, {}, 0},
    };
    for (const Case& c : cases) {
        boxes_.shown.clear();
        ran_ = {};
        tokens.state().tokens = c.tokens;
        std::vector<std::string> listed;
        Show(kPartitionDecrypt, [&](QWidget* dialog) {
            // Choosing the token source and pressing 1165 fills the object list from the token.
            Tick(dialog, 1163, true);
            EXPECT_TRUE(Enabled(dialog, 1165));
            Child<QAbstractButton>(dialog, 1165)->click();
            QApplication::processEvents();
            auto* objects = Child<QComboBox>(dialog, 1145);
            for (int i = 0; i < objects->count(); ++i) listed.push_back(objects->itemText(i).toStdString());
            objects->setCurrentIndex(objects->findText(c.object));
            Type(dialog, 1055, "right");
            // OK is on only when some object was listed and chosen.
            EXPECT_EQ(Enabled(dialog, 1), !c.listed.empty());
            Ok(dialog);
        });
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(boxes_.Texts(), c.boxes);
        EXPECT_EQ(ran_.calls, c.runs);
        if (c.runs != 0) {
            // The sealed token object reaches the run unsealed.
            EXPECT_EQ(std::memcmp(&ran_.key, &good, sizeof good), 0);
        }
    }
}

// ---- the mount dialog ----

TEST_F(OperationDialogTest, TheMountDialogProvesTheKeyWithAndWithoutTheScramblerThenMounts) {
    const PartitionKeyPacket good = TestPacket(9);
    const fs::path sealed = PacketFile(good, "right");
    struct Case {
        std::set<uint32_t> fitting;  // the scramble flags the partition takes
        bool mounts;                 // what the mount answers
        // Scramble flags passed to checkKey, in order.
        std::vector<uint32_t> tried;
        bool mounted;
    } const cases[] = {
        {{0}, true, {0}, true},
        {{1}, true, {0, 1}, true},
        {{}, true, {0, 1}, false},
        {{0}, false, {0}, false},
    };
    for (const Case& c : cases) {
        boxes_.shown.clear();
        std::vector<uint32_t> tried;
        std::vector<std::string> mounts;
        PartitionMountServices services;
        services.chooseMountPoint = [](QWidget*, std::string& mountPoint) {
            mountPoint = "K:";
            return true;
        };
        services.checkKey = [&](const PartitionKeyPacket& packet, uint32_t flags) {
            EXPECT_EQ(std::memcmp(&packet, &good, sizeof good), 0);
            tried.push_back(flags);
            return c.fitting.contains(flags);
        };
        services.mount = [&](const std::string& volumeName, const PartitionKeyPacket&, const std::string& mountPoint) {
            mounts.push_back(volumeName + " on " + mountPoint);
            return c.mounts;
        };
        CPartitionMountDialog dialog(volume::testing::kDiskVolume, "(2 MB)", services);
        QTimer::singleShot(0, [&] {
            QWidget* window = dialog.window();
            EXPECT_TRUE(window->windowTitle().endsWith(" (2 MB)"));
            // The mount point label stays empty until one is chosen.
            EXPECT_TRUE(Child<QLabel>(window, 3060)->text().isEmpty());
            Type(window, 1055, "right");
            Type(window, 1059, QString::fromStdString(sealed.string()));
            EXPECT_FALSE(Enabled(window, 1));  // no mount point yet
            Child<QAbstractButton>(window, 1058)->click();
            QApplication::processEvents();
            EXPECT_EQ(Child<QLabel>(window, 3060)->text(), "K:");
            EXPECT_TRUE(Enabled(window, 1));
            Ok(window);
            // Cancels when a failed mount left the dialog open, so Show returns.
            if (window->isVisible()) PostDialogCommand(window, 2);
        });
        EXPECT_EQ(dialog.Show(nullptr), c.mounted);
        EXPECT_EQ(tried, c.tried);
        // Mount is called once as soon as either flag fits.
        EXPECT_EQ(mounts.size(), c.fitting.empty() ? 0u : 1u);
        if (!mounts.empty()) {
            EXPECT_EQ(mounts[0], std::string(volume::testing::kDiskVolume) + " on K:");
        }
        EXPECT_EQ(boxes_.Texts(),
                  c.fitting.empty() ? std::vector<std::string>{TextOf("STR_PART_INVKEY")} : std::vector<std::string>{});
    }
}

// The program's mount dialog: the chooser offers free letters only, the key
// is checked against the partition itself (here encrypted without the
// scrambler), and the facade gets the letter's slot and the volume.
TEST_F(OperationDialogTest, TheProgramsMountDialogChoosesALetterChecksTheKeyOnThePartitionAndMounts) {
    const test::ScopedStateRoot root;
    const PartitionKeyPacket good = TestPacket(11);
    // Encrypts the disk with the packet that the mount dialog will check.
    ASSERT_NO_FATAL_FAILURE(volume::testing::EncryptDisk(disk_, good, 1));
    const fs::path sealed = PacketFile(good, "right");
    struct Driver : MountDriver {
        int Mount(const volume::MountRequest& request) override {
            requests.push_back(request.imagePath + " on " + std::to_string(request.slot));
            return volume::kDriveOk;
        }
        bool IsImageMounted(const std::string&) override { return false; }
        uint32_t MountedDrivesMask() override { return 0; }
        // A: to C: are reported in use, so the chooser lists only later letters.
        uint32_t LogicalDrives() override { return 0b111; }  // A: to C:
        std::string StatusName(int) override { return {}; }
        std::vector<std::string> requests;
    } driver;
    const std::string volumeName = disk_.disk().string();
    bool folderOffered = true;
    QTimer::singleShot(0, [&] {
        QWidget* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        Type(window, 1055, "right");
        Type(window, 1059, QString::fromStdString(sealed.string()));
        // Queued before the click on 1058, because the click blocks in the chooser's modal loop.
        When([](QWidget* dialog) { return Child<QComboBox>(dialog, 11112) != nullptr; },
             [&](QWidget* chooser) {
                 // The folder choice 10932 must be disabled, since only letters are offered.
                 folderOffered = Enabled(chooser, 10932);
                 auto* letters = Child<QComboBox>(chooser, 11112);
                 letters->setCurrentIndex(letters->findText("F:"));
                 Child<QAbstractButton>(chooser, 1)->click();
             });
        Child<QAbstractButton>(window, 1058)->click();
        EXPECT_EQ(Child<QLabel>(window, 3060)->text(), "F:");
        Ok(window);
        if (window->isVisible()) PostDialogCommand(window, 2);
    });
    // No extra services are passed, so the program's own chooser, key check and driver are used.
    EXPECT_TRUE(ShowPartitionMountDialog(nullptr, volumeName, {}, driver));
    EXPECT_FALSE(folderOffered);
    EXPECT_EQ(driver.requests, (std::vector<std::string>{volumeName + " on 3"}));
    EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
}  // namespace cv::hub
