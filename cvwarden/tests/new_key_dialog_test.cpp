// Dialogs 105 and 106 driven through their widgets offscreen, with the real
// cipher host.
#include "cvwarden/new_key_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "cvwarden/partition_settings_dialog.h"
#include "cvwarden/tests/key_fakes.h"
#include "cvwarden/warden_dialogs.h"
#include "cvwarden/warden_texts.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "volume/helpers/program_context.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

using testing::MemoryTokenPort;

// Registering the environment during static initialization makes gtest set up the cipher host
// before any test in this program runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::volume::testing::CipherHostEnvironment);

// Finds a dialog's child control by its numeric id through ControlOf. T defaults to QWidget, which
// is enough for the enabled and hidden checks.
template <typename T = QWidget>
T* Control(QWidget* dialog, int id) {
    return ControlOf<T>(dialog, id);
}

// Shows the window before grabbing it. Creates the screenshots folder under the test binary folder
// if needed and saves a PNG named after `name`.
void Screenshot(QWidget* window, const char* name) {
    window->show();
    QDir().mkpath(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots"));
    window->grab().save(
        QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(QLatin1String(name)));
}

class NewKeyDialogTest : public cv::volume::testing::UserRootTest {
protected:
    // The installed language folder makes WardenText return the shipped texts the tests compare
    // against. Reopening the port gives each test an open token.
    void SetUp() override {
        UserRootTest::SetUp();
        SetLanguageFolder(cv::testing::DistDir() + "/Language");
        port_.Reopen();
    }
    // The capabilities are set on the fake port before it is asked for device info, so the
    // returned info carries them. It always returns a value, never std::nullopt.
    std::optional<CvtDeviceInfo> Device(uint32_t capabilities) {
        CvtDeviceInfo info{};
        port_.capabilities = capabilities;
        port_.DeviceInfo(info);
        return info;
    }

    MemoryTokenPort port_;
    testing::FixedChooser chooser_;
    cv::volume::testing::RecordingBoxes boxes_;
};

TEST_F(NewKeyDialogTest, TheControlsFollowTheTargetAndTheKind) {
    NewKey logic(&port_, Device(CVT_CAP_PROTECTED_OBJECTS), LoadPartitionAlgorithms());
    NewKeyDialog dialog(logic);
    ASSERT_TRUE(dialog.Create(nullptr));
    QWidget* window = dialog.window();
    EXPECT_TRUE(Control<QRadioButton>(window, 1050)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(window, 1053)->isChecked());
    EXPECT_TRUE(Control(window, 1043)->isEnabled());
    EXPECT_TRUE(Control(window, 1051)->isEnabled());
    EXPECT_FALSE(Control(window, 1042)->isEnabled());
    EXPECT_FALSE(Control(window, 1035)->isEnabled());
    EXPECT_FALSE(Control(window, 1055)->isEnabled());
    EXPECT_TRUE(Control(window, 1062)->isHidden());
    EXPECT_EQ(Control<QLineEdit>(window, 1043)->maxLength(), 30);

    // 1051 is checked before the target changes to show that choosing the file target 1052 clears
    // and disables it. The name field is turned off and the file controls are turned on.
    Control<QCheckBox>(window, 1051)->setChecked(true);
    Control<QRadioButton>(window, 1052)->setChecked(true);
    Control<QRadioButton>(window, 1037)->setChecked(true);
    EXPECT_FALSE(Control(window, 1043)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(window, 1051)->isChecked()) << "cleared with the token target";
    EXPECT_FALSE(Control(window, 1051)->isEnabled());
    EXPECT_TRUE(Control(window, 1042)->isEnabled());
    EXPECT_TRUE(Control(window, 1055)->isEnabled());
    Screenshot(window, "new-key-105");

    // The browse button 1035 takes its path from the fixed chooser's answer and writes it into
    // 1042.
    chooser_.answer = QString::fromStdString((root() / "p.kcp").string());
    Control<QPushButton>(window, 1035)->click();
    EXPECT_EQ(Control<QLineEdit>(window, 1042)->text(), chooser_.answer);
    // Button 1 is OK. Accepting writes the file, and its 184 bytes match the partition key packet
    // size checked in new_key_test.cpp.
    Control<QPushButton>(window, 1)->click();
    EXPECT_EQ(dialog.window()->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFile(root() / "p.kcp").size(), 184u);
}

TEST_F(NewKeyDialogTest, WithoutATokenOnlyTheFileTargetIsOpen) {
    // With no port, the token target 1050 is disabled and the file target 1052 is preselected. OK
    // with an empty path leaves the dialog not accepted.
    NewKey logic(nullptr, Device(CVT_CAP_PROTECTED_OBJECTS), LoadPartitionAlgorithms());
    NewKeyDialog dialog(logic);
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_FALSE(Control(dialog.window(), 1050)->isEnabled());
    EXPECT_TRUE(Control<QRadioButton>(dialog.window(), 1052)->isChecked());
    EXPECT_TRUE(Control(dialog.window(), 1042)->isEnabled());
    Control<QPushButton>(dialog.window(), 1)->click();
    EXPECT_NE(dialog.window()->result(), QDialog::Accepted) << "no file named";
}

TEST_F(NewKeyDialogTest, WithoutCipherPluginsALineSaysSoAndOkStaysDisabled) {
    NewKey logic(&port_, Device(0), PartitionAlgorithms{});
    NewKeyDialog dialog(logic);
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_FALSE(Control(dialog.window(), 1062)->isHidden());
    EXPECT_EQ(Control<QLabel>(dialog.window(), 1062)->text().toStdString(), WardenText(kTextNoCiphers));
    EXPECT_FALSE(Control(dialog.window(), 1)->isEnabled());
}

// Help asks for the new-key page of the help folder; none is installed beside
// the test, which the user is told by the page's path.
TEST_F(NewKeyDialogTest, HelpAsksForTheNewKeyPage) {
    // Interface.hib goes into the program text map so the help box is built from it. The map is
    // cleared right after the click, once the box has been recorded, so later tests in this
    // process start with it empty.
    cv::volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str());
    NewKey logic(&port_, Device(0), LoadPartitionAlgorithms());
    NewKeyDialog dialog(logic);
    ASSERT_TRUE(dialog.Create(nullptr));
    // Button 9 is Help. The box must name the help folder's page 6.4.html as not installed.
    Control<QPushButton>(dialog.window(), 9)->click();
    cv::volume::ProgramTextMap().Clear();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_NE(boxes_.shown[0].text.find("/" + WardenText(kTextHelpFile) + "/6.4.html is not installed"),
              std::string::npos)
        << boxes_.shown[0].text;
}

// Dialog 106: each combo box holds exactly as many entries as its algorithm list. The password
// fields 1057 and 1058 become enabled only when 1056 is checked.
TEST_F(NewKeyDialogTest, ThePasswordDialogFocusesWhatIsWrongAndStaysOpen) {
    NewKey logic(nullptr, std::nullopt, LoadPartitionAlgorithms());
    PartitionSettingsDialog settings(logic);
    ASSERT_TRUE(settings.Create(nullptr));
    QWidget* window = settings.window();
    // The window is shown so that isVisible and focusWidget reflect the dialog's reaction to OK.
    window->show();
    EXPECT_EQ(Control<QComboBox>(window, 1059)->count(), int(logic.algorithms().keyCiphers.size()));
    EXPECT_EQ(Control<QComboBox>(window, 1060)->count(), int(logic.algorithms().ciphers.size()));
    EXPECT_EQ(Control<QComboBox>(window, 1061)->count(), int(logic.algorithms().hashes.size()));
    EXPECT_FALSE(Control(window, 1057)->isEnabled());
    Control<QCheckBox>(window, 1056)->setChecked(true);
    EXPECT_TRUE(Control(window, 1057)->isEnabled());
    EXPECT_TRUE(Control(window, 1058)->isEnabled());
    Screenshot(window, "partition-settings-106");

    // OK with an empty password keeps the dialog open and moves focus to the first password field.
    // With passwords that differ, focus goes to the confirmation field and no password is wanted
    // yet.
    Control<QPushButton>(window, 1)->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->focusWidget(), Control(window, 1057));
    Control<QLineEdit>(window, 1057)->setText(QStringLiteral("secret"));
    Control<QLineEdit>(window, 1058)->setText(QStringLiteral("secreT"));
    Control<QPushButton>(window, 1)->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->focusWidget(), Control(window, 1058));
    EXPECT_FALSE(logic.passwordWanted());

    // Matching passwords and the last hash close the dialog. The hash index is stored in the
    // logic, and the password field is cleared.
    Control<QLineEdit>(window, 1058)->setText(QStringLiteral("secret"));
    Control<QComboBox>(window, 1061)->setCurrentIndex(Control<QComboBox>(window, 1061)->count() - 1);
    Control<QPushButton>(window, 1)->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(logic.passwordWanted());
    EXPECT_EQ(logic.algorithms().hash, int(logic.algorithms().hashes.size()) - 1);
    EXPECT_TRUE(Control<QLineEdit>(window, 1057)->text().isEmpty()) << "the typed password is not kept";
}

}  // namespace
}  // namespace cvwarden
