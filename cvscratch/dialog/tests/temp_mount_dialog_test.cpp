// The temporary disk's mount dialog, driven offscreen from its template in
// Language/Language.rcc: OK follows the key sources, a wrong password keeps
// it open with its message, the right one mounts and remembers the choice,
// Cancel gives up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QResource>
#include <filesystem>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "cvscratch/dialog/temp_mount_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "rtlib/hib_encoder.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::scratch::testing {
namespace {

// The path is only compared and used as the key under which drive and key-mode settings are stored
// and read back; the fake mount never opens it.
constexpr const char* kImage = "/home/u/temp.img";
// Status the fake mount returns for any key but the right one; the first test expects it in the
// log as "CVMount failed: 11" and the invalid-password text on screen.
constexpr uint32_t kWrongKey = 11;

// Builds the key the procedure itself builds from a typed password in password-only mode, so the
// fake mount can tell right from wrong by comparing bytes; the 512-byte buffer is cut to the
// length MakePassword reports.
std::vector<uint8_t> KeyOf(const char* password) {
    std::vector<uint8_t> key(512);
    uint32_t length = 0;
    EXPECT_TRUE(volume::MakePassword(volume::kKeyModePassword, key.data(), &length, password, nullptr, nullptr, false,
                                     nullptr));
    key.resize(length);
    return key;
}

class TempMountDialogTest : public volume::testing::UserRootTest {
protected:
    // Order matters: the template resource must be registered before any dialog opens, the crypt
    // plugins loaded before KeyOf calls MakePassword, and the log opened in the user root so tests
    // can read it back.
    void SetUp() override {
        UserRootTest::SetUp();
        ASSERT_TRUE(
            QResource::registerResource(QString::fromStdString(cv::testing::DistDir() + "/Language/Language.rcc")));
        ASSERT_EQ(Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str()), CRYPT_OK);
        Crypt_SetDefaultPlugin(CVALGOPEN_PLUGIN_GUID);
        volume::ProgramLogger().Init(true, (root() / "scratch.log").string());
        right_ = KeyOf("right password");
    }
    // Clearing the text map keeps a language file loaded by one test from translating the dialogs
    // of the next.
    void TearDown() override {
        volume::ProgramLogger().Init(false, "");
        volume::ProgramTextMap().Clear();
        QResource::unregisterResource(QString::fromStdString(cv::testing::DistDir() + "/Language/Language.rcc"));
        UserRootTest::TearDown();
    }
    // Each call gives a procedure for letter T: whose mount counts its calls and succeeds only for
    // the right key's exact bytes.
    TempMountProcedure Procedure() {
        volume::MountPoint letter;
        letter.Parse("T:");
        return TempMountProcedure(kImage, letter, [this](const uint8_t* key, uint32_t length) {
            ++mounts_;
            return std::vector<uint8_t>(key, key + length) == right_ ? 0 : static_cast<int>(kWrongKey);
        });
    }
    // The template inside the dialog, where its controls are.
    static QWidget* Form(QDialog* dialog) { return dialog->findChild<QWidget*>(QStringLiteral("2435")); }
    // Sets the text directly, without key presses; the tests then expect OK to follow at once, so
    // the dialog has to react to the text change itself.
    static void Type(QDialog* dialog, int id, const char* text) {
        auto* edit = qobject_cast<QLineEdit*>(dialogs::ControlById(Form(dialog), id));
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(text));
    }
    static bool OkEnabled(QDialog* dialog) { return dialogs::ControlById(Form(dialog), 1)->isEnabled(); }

    std::vector<uint8_t> right_;
    int mounts_ = 0;
    volume::testing::RecordingBoxes boxes_;
};

// One dialog takes two OKs. The first, with a wrong password, must mount once, show only the
// invalid-password text and leave the result at 0. The second must accept and store letter T and
// password-only mode for the image.
TEST_F(TempMountDialogTest, AWrongPasswordKeepsItOpenAndTheRightOneMounts) {
    TempMountProcedure procedure = Procedure();
    TempMountDialog dialog(procedure);
    QDialog* window = dialog.Open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(qobject_cast<QLabel*>(dialogs::ControlById(Form(window), 1059))->text().toStdString(), kImage);
    window->show();
    QCoreApplication::processEvents();
    // With nothing typed, OK starts disabled.
    EXPECT_FALSE(OkEnabled(window));

    Type(window, 1150, "wrong password");
    EXPECT_TRUE(OkEnabled(window));
    dialog.OnOk();
    EXPECT_EQ(mounts_, 1);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"STR_INVALID_PASS"});
    EXPECT_EQ(window->result(), 0);  // still open

    Type(window, 1150, "right password");
    dialog.OnOk();
    EXPECT_EQ(window->result(), QDialog::Accepted);
    // The stored drive parameter is the letter's code, here 'T'.
    EXPECT_EQ(volume::GetDriveParameters(kImage), uint32_t('T'));
    volume::KeyModeSetting saved;
    ASSERT_TRUE(saved.LoadForImage(kImage));
    EXPECT_EQ(saved.Flags(), volume::kKeyModePassword);
    const std::string log = ReadFile(root() / "scratch.log");
    for (const char* line :
         {"WM_INITDIALOG", "Mount dialog has initialized", "CVMount failed: 11", "Success. Image is mounted"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The typed password must never reach the log.
    EXPECT_EQ(log.find("right password"), std::string::npos);
}

// Cancel after typing the right password must still never call the mount, and it must leave its
// own log line.
TEST_F(TempMountDialogTest, CancelMountsNothing) {
    TempMountProcedure procedure = Procedure();
    TempMountDialog dialog(procedure);
    QDialog* window = dialog.Open();
    ASSERT_NE(window, nullptr);
    Type(window, 1150, "right password");
    dialog.OnCancel();
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_EQ(mounts_, 0);
    EXPECT_NE(ReadFile(root() / "scratch.log").find("User cancelled mount"), std::string::npos);
}

// With the don't-save setting on, a successful mount still accepts but stores neither the drive
// letter nor the key mode for the image.
TEST_F(TempMountDialogTest, TheDontSaveSettingKeepsNothing) {
    ASSERT_EQ(volume::SetDontSaveMountParameters(1), 0u);
    TempMountProcedure procedure = Procedure();
    TempMountDialog dialog(procedure);
    QDialog* window = dialog.Open();
    ASSERT_NE(window, nullptr);
    Type(window, 1150, "right password");
    dialog.OnOk();
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(volume::GetDriveParameters(kImage), 0u);
    volume::KeyModeSetting saved;
    EXPECT_FALSE(saved.LoadForImage(kImage));
}

// The dialog shows the texts of the language file; a key the file lacks
// shows as itself, and the image's path is set over its label's text.
TEST_F(TempMountDialogTest, TheLanguageFileTranslatesTheDialog) {
    // Key, text, key, text, each ending in a zero byte (the literal's own ends the last).
    static const char pairs[] =
        "CAP_0083_CAPTION\0Disque temporaire\0CAP_0083_IDOK\0Monter\0CAP_0083_IDC_TEMPMOUNT_IMAGE\0-";
    // sizeof pairs keeps the literal's final zero byte; the encoded file goes into the program's
    // text map before the dialog opens, so Open translates from it.
    const auto file = hibc::EncodeLanguageFile(std::string(pairs, sizeof pairs));
    ASSERT_EQ(volume::ProgramTextMap().LoadBytes(file.data(), file.size()), 0);
    TempMountProcedure procedure = Procedure();
    TempMountDialog dialog(procedure);
    QDialog* window = dialog.Open();
    ASSERT_NE(window, nullptr);
    const auto text = [&](int id) {
        auto* button = qobject_cast<QAbstractButton*>(dialogs::ControlById(Form(window), id));
        return button != nullptr ? button->text().toStdString() : std::string();
    };
    EXPECT_EQ(window->windowTitle().toStdString(), "Disque temporaire");
    EXPECT_EQ(text(1), "Monter");
    // Cancel's key is not in the file, so its button shows the key itself.
    EXPECT_EQ(text(2), "CAP_0083_IDCANCEL");
    // The label's key is in the file, yet the path set over it wins.
    EXPECT_EQ(qobject_cast<QLabel*>(dialogs::ControlById(Form(window), 1059))->text().toStdString(), kImage);
    EXPECT_NE(ReadFile(root() / "scratch.log").find("Translating: Window = "), std::string::npos);

    // For those who look: the translated dialog as the user sees it.
    std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
    // The window is never shown in this test; adjustSize gives it its laid-out size before grab
    // renders it into the screenshot.
    window->adjustSize();
    window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/translated-2435.png"));
}

}  // namespace
}  // namespace cv::scratch::testing
