// The mount dialog as the program runs it, offscreen over a stand-in drive
// facade: on an image whose re-encryption was left half done, OK to the
// question "STR_MOUNT_RECRYPT" opens the re-encryption dialog with the image
// preset, and continuing there finishes the re-encryption.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>

#include "cvhub/common/program_flags.h"
#include "cvhub/dialogs/key_group_controls.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/operations/mount_dialog_runner.h"
#include "cvhub/recrypt/recrypt_dialog.h"
#include "cvhub/skin/skin_resources.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/recrypt_fixture.h"
#include "volume/helpers/program_context.h"
#include "volume/recrypt/recrypt_progress.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

using volume::testing::Bytes;
using volume::testing::RecryptFolder;

// Registered once for the whole test binary; the variable exists only to run the registration
// during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);

constexpr const char* kPassword = "the image's password";
// Object names of the dialogs' controls, looked up by their numbers written as text.
enum Control {
    kOk = 1,
    kMountButton = 1080,
    kImageEdit = 1082,
    kPasswordEdit = 1150,
    kPathEdit = 1148,
    kStatus = 1158
};

// The key material a typed password makes: its UTF-16LE characters.
Bytes PasswordMaterial(const std::string& password) {
    Bytes material;
    // Each character becomes its byte followed by a zero, which equals UTF-16LE only for ASCII
    // text such as kPassword.
    for (const char c : password) material.insert(material.end(), {uint8_t(c), 0});
    return material;
}

// Nothing mounted, letters A: to C: the system's; no mount is expected.
class IdleDriver : public MountDriver {
public:
    // Counts the calls; the test expects none, because the dialog must hand over to the
    // re-encryption dialog instead of mounting.
    int Mount(const volume::MountRequest&) override {
        ++mounts;
        return volume::kDriveOk;
    }
    bool IsImageMounted(const std::string&) override { return false; }
    uint32_t MountedDrivesMask() override { return 0; }
    uint32_t LogicalDrives() override { return 0x7; }
    std::string StatusName(int status) override { return std::to_string(status); }

    int mounts = 0;
};

// The control with the id in a dialog's window (the runner keeps its dialog to itself).
template <typename Widget>
Widget* Find(QWidget* window, int id) {
    // Controls are found by object name, which is the id written in decimal; a null window yields
    // null.
    return window != nullptr ? window->findChild<Widget*>(QString::number(id)) : nullptr;
}
void Type(QWidget* window, int id, const std::string& text) {
    if (auto* edit = Find<QLineEdit>(window, id)) edit->setText(QString::fromStdString(text));
}
void Click(QWidget* window, int id) {
    if (auto* button = Find<QAbstractButton>(window, id)) button->click();
}
// Cancels a dialog the test left open, so that a failed step never hangs it.
void CloseIfOpen(QWidget* window) {
    // Only a visible window is sent the command, so a dialog that has already closed is left
    // alone.
    if (window != nullptr && window->isVisible()) PostDialogCommand(window, 2);
}

class MountDialogRunnerTest : public ::testing::Test {
protected:
    // Loads the dialog texts, the interface texts and the language resources from the distribution
    // folder, so that the controls and TextOf match what the program shows; TearDown clears the
    // text map again.
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
    }
    void TearDown() override { volume::ProgramTextMap().Clear(); }
    static std::string TextOf(const char* key) { return volume::ProgramTextMap().Get(key); }
};

TEST_F(MountDialogRunnerTest, OkOnAHalfDoneReencryptionContinuesItInTheReencryptionDialog) {
    RecryptFolder folder(4000, volume::testing::kOldAlgorithms, PasswordMaterial(kPassword));
    uint64_t count = 0;
    {
        // Stopped after its first chunk, as a pause leaves it.
        volume::ImageRecryption job;
        // Small batches make one chunk leave the job part-way, which the asserts below check as 0
        // < count < total.
        job.set_batch_sectors(256);
        ASSERT_EQ(job.Open(folder.image().string(), folder.key()), volume::RecryptError::kNone);
        ASSERT_EQ(job.Prepare(ToRecrypt(volume::testing::kNewAlgorithms)), volume::RecryptError::kNone);
        std::atomic<bool> stop{false};
        // The progress callback sets stop after the first chunk, so Run reports kStopped.
        EXPECT_EQ(job.Run(stop, [&](uint64_t) { stop = true; }), volume::RecryptError::kStopped);
        ASSERT_GT(job.count(), 0u);
        ASSERT_LT(job.count(), job.total());
        count = job.count();
    }
    // The expected status label is the continue text with its %d replaced by the percent that
    // RecryptPercent gives for the processed count and the image's file size.
    std::string expectedStatus = TextOf("STR_RECRYPTINFO_CONTINUE");
    expectedStatus.replace(expectedStatus.find("%d"), 2,
                           std::to_string(volume::RecryptPercent(count, std::filesystem::file_size(folder.image()))));
    volume::testing::RecordingBoxes boxes;
    boxes.Answer(volume::kIdOk);
    IdleDriver driver;
    std::string presetPath;
    std::string status;
    int recryptResult = -1;
    std::unique_ptr<HeaderBackupRequest> posted;
    // The second argument runs the re-encryption dialog when the mount dialog hands over. Its
    // timer reads the preset path and the status label, types the password and presses OK.
    const MountDialogRunner runner = ProgramMountDialog(driver, [&] {
        CRecryptDialog dialog(MakeKeyGroupControls,
                              [&](std::unique_ptr<HeaderBackupRequest> request) { posted = std::move(request); });
        QTimer::singleShot(0, [&] {
            QWidget* window = dialog.window();
            if (const auto* path = Find<QLineEdit>(window, kPathEdit)) presetPath = path->text().toStdString();
            if (const auto* label = Find<QLabel>(window, kStatus)) status = label->text().toStdString();
            Type(window, kPasswordEdit, kPassword);
            Click(window, kOk);
            CloseIfOpen(dialog.window());
        });
        recryptResult = dialog.DoModal(CRecryptDialog::kTemplate, nullptr);
    });
    // This is queued before the runner starts, so it fires inside the mount dialog's modal loop,
    // fills in the image and password and presses the mount button.
    QTimer::singleShot(0, [&] {
        QWidget* mount = QApplication::activeModalWidget();
        Type(mount, kImageEdit, folder.image().string());
        Type(mount, kPasswordEdit, kPassword);
        Click(mount, kMountButton);
        CloseIfOpen(QApplication::activeModalWidget());
    });
    // The resume path starts empty, and it must be empty again at the end.
    SetRecryptResumePath("");

    // A null pointer opens the dialog without preset parameters.
    const MountDialogResult result = runner(nullptr);
    EXPECT_EQ(result.status, kMountDialogResumeRecrypt);
    EXPECT_FALSE(result.mounted.has_value());
    EXPECT_EQ(driver.mounts, 0);
    EXPECT_EQ(presetPath, folder.image().string());
    EXPECT_EQ(status, expectedStatus);
    EXPECT_EQ(RecryptResumePath(), "") << "taken up by the re-encryption dialog";
    EXPECT_EQ(recryptResult, kOk);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{TextOf("STR_MOUNT_RECRYPT")});
    // The half-done re-encryption must have been finished through the re-encryption dialog's OK.
    folder.ExpectDone();
    ASSERT_NE(posted, nullptr) << "the header backup is offered as after any re-encryption";
    EXPECT_EQ(posted->imagePath, folder.image().string());
}

}  // namespace
}  // namespace cv::hub
