/*
 * Runs LngTranslateDialog on templates loaded by id and on bare widgets. The program's text map
 * holds the built language file or a small encoded one, and the logger writes to a temporary file
 * for each process. The tests check the texts set, the controls skipped, the return value and the
 * lines logged.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QPixmap>
#include <QWizardPage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "rtlib/hib_encoder.h"
#include "volume/helpers/program_context.h"
#include "tests/support/build_paths.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using dialogs::ControlById;

// Text of the button with the given id, or an empty string when there is no such control or it is
// not a button.
QString TextOf(QWidget* dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(ControlById(dialog, id));
    return button != nullptr ? button->text() : QString();
}

class TranslateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the file name keeps test processes running at the same time from
        // sharing one log.
        log_ = fs::temp_directory_path() / ("cvtranslate-" + std::to_string(::getpid()) + ".log");
        volume::ProgramLogger().Init(true, log_.string());
        // Cleared before loading so no texts from an earlier test remain in the shared map.
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
    }
    void TearDown() override {
        // Turns logging off and empties the shared map so the next test starts from the same
        // state.
        volume::ProgramLogger().Init(false, "");
        volume::ProgramTextMap().Clear();
        fs::remove(log_);
    }
    std::string Log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path log_;
};

// The test template lacks the folder browse button: every other text is set
// and the missing control is passed over.
TEST_F(TranslateTest, SetsCaptionAndControlTextsSkippingAMissingControl) {
    std::unique_ptr<QWidget> dialog(dialogs::LoadDialogTemplate(381));
    ASSERT_TRUE(dialog);
    // Control 10933 is the third of row 381's five. The two after it show that a miss does not
    // stop the loop, and since the last one is found, the result is 1.
    ASSERT_EQ(ControlById(dialog.get(), 10933), nullptr);
    EXPECT_EQ(LngTranslateDialog(dialog.get(), 381), 1);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Mount point"));
    EXPECT_EQ(TextOf(dialog.get(), 10931), QStringLiteral("Drive letter"));
    EXPECT_EQ(TextOf(dialog.get(), 10932), QStringLiteral("Empty folder"));
    EXPECT_EQ(TextOf(dialog.get(), 1), QStringLiteral("OK"));  // plain wordings show as they are
    EXPECT_EQ(TextOf(dialog.get(), 2), QStringLiteral("Cancel"));
    EXPECT_EQ(TextOf(dialog.get(), 32651), QStringLiteral("?"));  // not in the row: untouched

    char window[16];
    // Formats the address exactly as LngTranslateDialog logs it: the low 32 bits as eight
    // uppercase hex digits.
    std::snprintf(window, sizeof window, "%08X",
                  static_cast<unsigned>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dialog.get()))));
    EXPECT_NE(Log().find("Translating: Window = " + std::string(window) + ", ID = 381"), std::string::npos);

    // For those who look: the translated dialog as the user sees it.
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    dialog->adjustSize();
    dialog->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/translated-381.png"));
}

TEST_F(TranslateTest, TheResultIsThatOfTheLastText) {
    std::unique_ptr<QWidget> dialog(dialogs::LoadDialogTemplate(381));
    ASSERT_TRUE(dialog);
    // Deleting a child widget removes it from its parent, so id 2 is no longer found. The earlier
    // controls are still translated, though the result is 0.
    delete ControlById(dialog.get(), 2);  // the last control of the row
    EXPECT_EQ(LngTranslateDialog(dialog.get(), 381), 0);
    EXPECT_EQ(TextOf(dialog.get(), 1), QStringLiteral("OK"));
}

TEST_F(TranslateTest, APageWithoutControlTextsGetsOnlyItsCaption) {
    QWizardPage keys;
    QWizardPage summary;
    // Row 103 names 7 controls and a bare page holds none, so the last lookup fails and gives 0
    // even though the caption is set. Row 104 has no controls, so its caption alone gives 1.
    EXPECT_EQ(LngTranslateDialog(&keys, 103), 0);  // none of its controls is there
    EXPECT_EQ(LngTranslateDialog(&summary, 104), 1);
    EXPECT_EQ(summary.windowTitle(), keys.windowTitle());
    EXPECT_EQ(summary.windowTitle(), QStringLiteral("Key and creation"));
}

TEST_F(TranslateTest, AnUnknownTemplateChangesNothing) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("untouched"));
    EXPECT_EQ(LngTranslateDialog(&dialog, 99), 0);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("untouched"));
    EXPECT_NE(Log().find("Failed to translate: unknown ID = 99"), std::string::npos);
}

TEST_F(TranslateTest, AKeyTheLanguageFileLacksShowsAsItself) {
    // Emptied so that the two encoded pairs below are the map's only texts.
    volume::ProgramTextMap().Clear();
    // Key, text, key, text, each ending in a zero byte (the literal's own ends the last).
    static const char pairs[] = "CAP_MOUNTPOINT_CAPTION\0Point de montage\0CAP_MOUNTPOINT_RADIOLETTER\0Lettre";
    const auto file = hibc::EncodeLanguageFile(std::string(pairs, sizeof pairs));
    ASSERT_EQ(volume::ProgramTextMap().LoadBytes(file.data(), file.size()), 0);
    std::unique_ptr<QWidget> dialog(dialogs::LoadDialogTemplate(381));
    ASSERT_TRUE(dialog);
    LngTranslateDialog(dialog.get(), 381);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Point de montage"));
    EXPECT_EQ(TextOf(dialog.get(), 10931), QStringLiteral("Lettre"));
    // The map lacks this control's key, so the control shows the key itself.
    EXPECT_EQ(TextOf(dialog.get(), 10932), QStringLiteral("CAP_MOUNTPOINT_RADIOFOLDER"));
}

}  // namespace
}  // namespace cv::volume
