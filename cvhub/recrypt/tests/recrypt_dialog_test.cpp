// The re-encryption dialogs driven offscreen over key-source controls that
// give a set key: a whole run ends with the image under the new algorithms
// and the header backup posted; a wrong key and algorithms of another
// header length change nothing; Pause then Cancel leaves a run the status
// offers to continue; the status and the mount dialog's preset path. Over
// the program's own key-source controls, a source left out is logged.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cvhub/common/program_flags.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/recrypt/recrypt_dialog.h"
#include "cvhub/recrypt/recrypt_progress_dialog.h"
#include "cvhub/recrypt/recrypt_run.h"
#include "cvhub/testing/log_capture.h"
#include "platform/files/share_file.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/recrypt/recrypt_progress.h"
#include "tests/support/recrypt_fixture.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using volume::testing::Bytes;
using volume::testing::Material;
using volume::testing::ReadWhole;
using volume::testing::RecryptFolder;

// With a test cipher beside the open plug-in whose headers outgrow 512 bytes.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new volume::testing::CipherHostEnvironment(volume::testing::kRecryptPluginFolder));

class FixedKeyControls : public KeySourceControls {
public:
    FixedKeyControls(Bytes key, int& wipes) : key_(std::move(key)), wipes_(wipes) {}
    void Attach(QWidget*, std::function<void()>) override {}
    bool Complete() const override { return true; }
    bool BuildKey(volume::CSecureMemory& key, uint32_t& length) override {
        std::memcpy(key.data(), key_.data(), key_.size());
        length = uint32_t(key_.size());
        return true;
    }
    void FocusPassword() override {}
    void WipePasswords() override { ++wipes_; }

private:
    Bytes key_;
    int& wipes_;
};

enum Control {
    kPath = 1148,
    kStatus = 1158,
    kKeyCipher = 1155,
    kDataCipher = 1156,
    kHash = 1136,
    kPasswordBox = 1149,
    kPasswordEdit = 1150,
    kTokenBox = 1174,
    kKeyFileBox = 1170,
};

class RecryptDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
    }
    void TearDown() override { volume::ProgramTextMap().Clear(); }
    static std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }

    // Runs dialog 2421 with `key`: `act` runs once it is shown, then it is
    // cancelled if still open; the dialog's result.
    int Run(const Bytes& key, const std::function<void(CRecryptDialog&)>& act) {
        return Run([&](KeyGroupLayout) { return std::make_unique<FixedKeyControls>(key, wipes_); }, act);
    }
    // The same over the key-source controls `keyControls` makes.
    int Run(const KeySourceControlsFactory& keyControls, const std::function<void(CRecryptDialog&)>& act) {
        CRecryptDialog dialog(keyControls,
                              [&](std::unique_ptr<HeaderBackupRequest> request) { posted_ = std::move(request); });
        QTimer::singleShot(0, [&] {
            act(dialog);
            if (dialog.window() != nullptr && dialog.window()->isVisible()) PostDialogCommand(dialog.window(), 2);
        });
        return dialog.DoModal(CRecryptDialog::kTemplate, nullptr);
    }
    static void SetPath(CRecryptDialog& dialog, const fs::path& path) {
        qobject_cast<QLineEdit*>(dialog.Control(kPath))->setText(QString::fromStdString(path.string()));
    }
    // Kept for a look at the dialog (under Xvfb, QT_QPA_PLATFORM=xcb).
    static void Screenshot(CWINAPIDlg& dialog, const char* name) {
        fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
        dialog.window()->grab().save(
            QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(QLatin1String(name)));
    }
    static void Click(CRecryptDialog& dialog, int id) { qobject_cast<QAbstractButton*>(dialog.Control(id))->click(); }
    static void Type(CRecryptDialog& dialog, int id, const std::string& text) {
        qobject_cast<QLineEdit*>(dialog.Control(id))->setText(QString::fromStdString(text));
    }
    // Picks the entries of the combos that stand for the algorithms.
    static void ChooseAlgorithms(CRecryptDialog& dialog,
                                 const volume::testing::Algorithms& algorithms = volume::testing::kNewAlgorithms) {
        const auto pick = [&](int id, const CryptGuid& algorithm, bool hash) {
            volume::AlgoList list;
            hash ? volume::GetHashList(list) : volume::GetCipherList(list);
            int index = -1;
            ASSERT_TRUE(volume::FindAlgoIndex(list, algorithm, &index, id == kKeyCipher)) << id;
            qobject_cast<QComboBox*>(dialog.Control(id))->setCurrentIndex(index);
        };
        pick(kKeyCipher, algorithms.key, false);
        pick(kDataCipher, algorithms.data, false);
        pick(kHash, algorithms.hash, true);
    }

    volume::testing::RecordingBoxes boxes_;
    std::unique_ptr<HeaderBackupRequest> posted_;
    int wipes_ = 0;
};

TEST_F(RecryptDialogTest, AWholeRunEndsUnderTheNewAlgorithmsAndPostsTheBackup) {
    RecryptFolder folder(4000);
    const int result = Run(folder.key(), [&](CRecryptDialog& dialog) {
        EXPECT_FALSE(dialog.Control(1)->isEnabled()) << "no image yet";
        SetPath(dialog, folder.image());
        EXPECT_TRUE(dialog.Control(1)->isEnabled());
        EXPECT_EQ(qobject_cast<QLabel*>(dialog.Control(kStatus))->text().toStdString(),
                  TextOf("STR_RECRYPTINFO_START"));
        EXPECT_EQ(qobject_cast<QAbstractButton*>(dialog.Control(1))->text().toStdString(), TextOf("STR_BTN_BEGIN"));
        EXPECT_TRUE(dialog.Control(kDataCipher)->isEnabled());
        ChooseAlgorithms(dialog);
        Screenshot(dialog, "recrypt-2421");
        Click(dialog, 1);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(boxes_.shown.empty()) << (boxes_.shown.empty() ? "" : boxes_.shown[0].text);
    folder.ExpectDone();
    ASSERT_NE(posted_, nullptr);
    EXPECT_EQ(posted_->startPage, kBackupDestinationPage);
    EXPECT_EQ(posted_->imagePath, folder.image().string());
    EXPECT_TRUE(posted_->mountPoint.empty());
    ASSERT_EQ(posted_->keyLength, folder.key().size());
    EXPECT_EQ(std::memcmp(posted_->key.data(), folder.key().data(), folder.key().size()), 0);
    EXPECT_GE(wipes_, 1);
}

TEST_F(RecryptDialogTest, AWrongKeyChangesNothing) {
    RecryptFolder folder;
    const Bytes before = ReadWhole(folder.image());
    EXPECT_EQ(Run(Material("another password"),
                  [&](CRecryptDialog& dialog) {
                      SetPath(dialog, folder.image());
                      Click(dialog, 1);
                  }),
              2);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_INVALID_PASSWORD")});
    EXPECT_EQ(ReadWhole(folder.image()), before);
    EXPECT_FALSE(fs::exists(folder.state()));
    EXPECT_EQ(posted_, nullptr);
}

// Algorithms whose header block is longer or shorter than the image's are
// refused with the dialog's box before anything is written.
TEST_F(RecryptDialogTest, AlgorithmsOfAnotherHeaderLengthAreRefusedWithABox) {
    RecryptFolder folder;
    const auto other =
        volume::testing::OtherLengthAlgorithms(volume::testing::QueryAlgorithmKinds().ciphers, folder.headerLength());
    ASSERT_TRUE(other.has_value()) << "no wide test cipher in " << volume::testing::kRecryptPluginFolder;
    const Bytes before = ReadWhole(folder.image());
    EXPECT_EQ(Run(folder.key(),
                  [&](CRecryptDialog& dialog) {
                      SetPath(dialog, folder.image());
                      ChooseAlgorithms(dialog, *other);
                      Click(dialog, 1);
                      EXPECT_TRUE(dialog.window()->isVisible()) << "the user may choose again";
                  }),
              2);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_RECRYPT_HEADER_LENGTH")});
    EXPECT_EQ(ReadWhole(folder.image()), before);
    EXPECT_FALSE(fs::exists(folder.state()));
    EXPECT_EQ(posted_, nullptr);
}

// An image open elsewhere (mounted) is refused as in use, in the words of
// the "Image in use" dialog, not as a file that cannot be read; nothing is
// written.
TEST_F(RecryptDialogTest, AMountedImageIsRefusedAsInUse) {
    RecryptFolder folder;
    files::File mounted;
    ASSERT_EQ(folder.OpenAsMounted(mounted), 0u);
    const Bytes before = ReadWhole(folder.image());
    EXPECT_EQ(Run(folder.key(),
                  [&](CRecryptDialog& dialog) {
                      SetPath(dialog, folder.image());
                      ChooseAlgorithms(dialog);
                      Click(dialog, 1);
                  }),
              2);
    EXPECT_EQ(TextOf("CAP_0034_IDC_STATIC0"), "The image is in use by another program.");
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("CAP_0034_IDC_STATIC0")});
    EXPECT_EQ(ReadWhole(folder.image()), before);
    EXPECT_FALSE(fs::exists(folder.state()));
    EXPECT_EQ(posted_, nullptr);
}

// Every refusal and failure of the engine names a text the program has.
TEST_F(RecryptDialogTest, EveryErrorHasItsText) {
    using E = volume::RecryptError;
    for (const E error :
         {E::kOpenFailed, E::kInUse, E::kNotOwner, E::kReadFailed, E::kWrongKey, E::kInvalidImage, E::kBadStateFile,
          E::kOtherHeaderLength, E::kSectorSize, E::kTooLarge, E::kNoAlgorithm, E::kWriteFailed, E::kNameTaken}) {
        const char* key = volume::RecryptErrorText(error);
        const char* text = volume::ProgramTextMap().Find(key);
        EXPECT_TRUE(text != nullptr && std::string(text) != key) << key;
    }
}

// Over the program's own key-source controls: a source chosen but left
// empty is logged by name, and nothing is written.
TEST_F(RecryptDialogTest, ASourceLeftOutIsLoggedByName) {
    const struct {
        const char* name;
        std::function<void(CRecryptDialog&)> choose;
        const char* line;
    } rows[] = {
        {"no source", [](CRecryptDialog& d) { Click(d, kPasswordBox); }, "Parameter not supplied: key mode\n"},
        {"a key file without its name",
         [](CRecryptDialog& d) {
             Type(d, kPasswordEdit, "the image's password");
             Click(d, kKeyFileBox);
         },
         "Parameter not supplied: key file name\n"},
        {"a token object without one chosen",
         [](CRecryptDialog& d) {
             Type(d, kPasswordEdit, "the image's password");
             // No token device here: the box is disabled, so it is ticked as a saved key mode would.
             qobject_cast<QAbstractButton*>(d.Control(kTokenBox))->setChecked(true);
         },
         "Parameter not supplied: key object name\n"},
        {"an empty password alone", [](CRecryptDialog&) {}, "Failed to make password\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecryptFolder folder;
        const Bytes before = ReadWhole(folder.image());
        testing::LogCapture log;
        EXPECT_EQ(Run(MakeKeyGroupControls,
                      [&](CRecryptDialog& dialog) {
                          SetPath(dialog, folder.image());
                          row.choose(dialog);
                          Click(dialog, 1);
                      }),
                  2);
        EXPECT_TRUE(log.Contains("Recrypting image...\n"));
        EXPECT_EQ(log.Count(row.line), 1u) << log.Text();
        EXPECT_EQ(log.Count("Parameter not supplied") + log.Count("Failed to make password"), 1u) << log.Text();
        EXPECT_TRUE(boxes_.shown.empty());
        EXPECT_EQ(ReadWhole(folder.image()), before);
        EXPECT_FALSE(fs::exists(folder.state()));
        EXPECT_EQ(posted_, nullptr);
    }
}

// The time left is known only once this run has done a chunk: before, it is
// empty rather than "00:00:00".
TEST_F(RecryptDialogTest, TheTimeLeftWaitsForThePaceOfAChunk) {
    RecryptFolder folder(2000);
    volume::ImageRecryption job;
    ASSERT_EQ(job.Open(folder.image().string(), folder.key()), volume::RecryptError::kNone);
    ASSERT_EQ(job.Prepare(ToRecrypt(volume::testing::kNewAlgorithms)), volume::RecryptError::kNone);
    RecryptRun run(job, [] {});
    EXPECT_EQ(run.Read().remaining, "");
    ASSERT_TRUE(run.Start());
    for (int i = 0; i < 6000 && !run.Read().ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const RecryptRun::State state = run.Read();
    ASSERT_TRUE(state.ended);
    EXPECT_EQ(state.count, state.total);
    EXPECT_EQ(state.remaining, "00:00:00");
}

// The progress dialog paused at once, then cancelled: the state file stays,
// and the re-encryption dialog offers to continue at the percent reached.
TEST_F(RecryptDialogTest, PauseThenCancelLeavesARunToContinue) {
    RecryptFolder folder(20000);
    uint64_t count = 0;
    {
        volume::ImageRecryption job;
        job.set_batch_sectors(256);
        ASSERT_EQ(job.Open(folder.image().string(), folder.key()), volume::RecryptError::kNone);
        ASSERT_EQ(job.Prepare(ToRecrypt(volume::testing::kNewAlgorithms)), volume::RecryptError::kNone);
        CRecryptProgressDialog progress(job);
        QTimer::singleShot(0, [&] {
            Screenshot(progress, "recrypt-150");
            PostDialogCommand(progress.window(), 10);  // Pause
            PostDialogCommand(progress.window(), 2);   // Cancel
        });
        EXPECT_EQ(progress.DoModal(CRecryptProgressDialog::kTemplate, nullptr), CRecryptProgressDialog::kCancelled);
        count = job.count();
    }
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TextOf("STR_CANCEL_RECRYPT")});
    ASSERT_TRUE(fs::exists(folder.state()));
    const int percent = volume::RecryptPercent(count, fs::file_size(folder.image()));
    EXPECT_LT(percent, 100);

    boxes_.shown.clear();
    SetRecryptResumePath(folder.image().string());  // as the mount dialog leaves it
    EXPECT_EQ(Run(folder.key(),
                  [&](CRecryptDialog& dialog) {
                      EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.Control(kPath))->text().toStdString(),
                                folder.image().string());
                      EXPECT_EQ(RecryptResumePath(), "") << "taken up once";
                      std::string expected = TextOf("STR_RECRYPTINFO_CONTINUE");
                      expected.replace(expected.find("%d"), 2, std::to_string(percent));
                      EXPECT_EQ(qobject_cast<QLabel*>(dialog.Control(kStatus))->text().toStdString(), expected);
                      EXPECT_EQ(qobject_cast<QAbstractButton*>(dialog.Control(1))->text().toStdString(),
                                TextOf("STR_BTN_CONTINUE"));
                      EXPECT_FALSE(dialog.Control(kKeyCipher)->isEnabled());
                      EXPECT_FALSE(dialog.Control(kHash)->isEnabled());
                      Click(dialog, 1);
                  }),
              1);
    EXPECT_TRUE(boxes_.shown.empty());
    folder.ExpectDone();
    EXPECT_NE(posted_, nullptr);
}

}  // namespace
}  // namespace cv::hub
