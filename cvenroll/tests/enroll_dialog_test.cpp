// The enrolment tool's dialog driven offscreen: what its controls start
// with, saving the options (which switches the logon module on), the
// questions before a key is required, and a record without a user name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QDialog>
#include <QLineEdit>

#include <filesystem>
#include <string>

#include "cvenroll/enroll_dialog.h"
#include "cvenroll/removal_lock.h"
#include "cvgina/gina_switch.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

namespace {

// Null when the id is missing or the control is not a button.
QAbstractButton* Button(const cv::enroll::EnrollDialog& dialog, int id) {
    return qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog.dialog(), id));
}

// The fixture's members live for each test: a scoped state root, message boxes that record instead
// of showing, and an enrolment logger.
class EnrollDialogTest : public ::testing::Test {
protected:
    cv::test::ScopedStateRoot root_;
    cv::volume::testing::RecordingBoxes boxes_;
    CNonCryptedLogger log_{CNonCryptedLogger::Build::Enroll};
};

TEST_F(EnrollDialogTest, StartsWithTheStoredOptionsAndRequirePin) {
    cv::logon::LogonSettings stored;
    stored.RequireKeyUnlock = 1;
    stored.NoEditLogon = 0;
    // The dialog reads the stored settings when it is built, so they must be written first;
    // RequireKeyUnlock 1 is expected to show as 1010 checked.
    ASSERT_EQ(cv::logon::WriteSettings(stored), 0u);
    cv::enroll::EnrollDialog dialog(log_, cv::testing::DistDir());
    ASSERT_NE(dialog.dialog(), nullptr);
    const struct {
        int id;
        bool checked;
    } cases[] = {{1017, false}, {1009, false}, {1010, true}, {1011, false}, {1021, false}, {1003, true}};
    for (const auto& c : cases) {
        ASSERT_NE(Button(dialog, c.id), nullptr) << c.id;
        EXPECT_EQ(Button(dialog, c.id)->isChecked(), c.checked) << c.id;
    }
    // Control 1004 exists but is not visible within the dialog.
    EXPECT_FALSE(cv::dialogs::ControlById(dialog.dialog(), 1004)->isVisibleTo(dialog.dialog()));
}

TEST_F(EnrollDialogTest, SavingTheOptionsSwitchesTheModuleOn) {
    cv::enroll::EnrollDialog dialog(log_, cv::testing::DistDir());
    ASSERT_NE(dialog.dialog(), nullptr);
    // Clicking 1012 saves the options. With 1017 checked, the save also switches the logon module
    // on, which brings the MSG_LOGONENABLED box after MSG_WRITESETTINGSOK.
    Button(dialog, 1017)->setChecked(true);
    Button(dialog, 1012)->click();
    CNonCryptedLogger quiet;
    EXPECT_EQ(cv::logon::ReadSettings(quiet).Enabled, 1u);
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"MSG_WRITESETTINGSOK", "MSG_LOGONENABLED"}));
    std::string registered;
    ASSERT_EQ(cv::logon::ReadGinaDll(registered), 0u);
    // The registered value must name gina.so in the folder the dialog was built with.
    EXPECT_TRUE(cv::logon::SameModulePath(registered, cv::testing::DistDir() + "/gina.so"));
}

TEST_F(EnrollDialogTest, RequiringTheKeyAsksFirst) {
    cv::enroll::EnrollDialog dialog(log_, cv::testing::DistDir());
    ASSERT_NE(dialog.dialog(), nullptr);
    // No keeps the box unchecked and Yes checks it; 1010 asks its own question.
    const struct {
        int id;
        int answer;
        bool checked;
        const char* question;
    } cases[] = {{1009, cv::volume::kIdNo, false, "MSG_FORCEKEYLOGON"},
                 {1009, cv::volume::kIdYes, true, "MSG_FORCEKEYLOGON"},
                 {1010, cv::volume::kIdNo, false, "MSG_FORCEKEYUNLOCK"}};
    for (const auto& c : cases) {
        // Each case starts unchecked, with no recorded boxes and the next answer queued, so only
        // the click itself asks.
        Button(dialog, c.id)->setChecked(false);
        boxes_.shown.clear();
        boxes_.Answer(c.answer);
        Button(dialog, c.id)->click();
        EXPECT_EQ(Button(dialog, c.id)->isChecked(), c.checked) << c.id << " " << c.answer;
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{c.question});
    }
}

TEST_F(EnrollDialogTest, ARecordNeedsAUserName) {
    cv::enroll::EnrollDialog dialog(log_, cv::testing::DistDir());
    ASSERT_NE(dialog.dialog(), nullptr);
    // A password alone is not enough: the user-name check comes before any password check or token
    // access.
    qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog.dialog(), 1001))->setText("pw");
    Button(dialog, 1002)->click();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"MSG_FILLUSERNAME"});
}

TEST_F(EnrollDialogTest, TheWindowMenuOpensTheAboutBox) {
    cv::enroll::EnrollDialog dialog(log_, cv::testing::DistDir());
    ASSERT_NE(dialog.dialog(), nullptr);
    // The About action is reached through the dialog's context menu.
    EXPECT_EQ(dialog.dialog()->contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* about = dialog.dialog()->findChild<QAction*>(QStringLiteral("16"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("&About cvenroll..."));
    QString version;
    bool closed = false;
    // The About box runs modally inside trigger(), so a zero timer set beforehand fires within its
    // event loop. It reads the version label and closes the box with button 1; closed stays false
    // if the box did not appear.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != QStringLiteral("100")) return;
        version = qobject_cast<QLabel*>(cv::dialogs::ControlById(box, 1013))->text();
        qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(box, 1))->click();
        closed = true;
    });
    about->trigger();
    EXPECT_TRUE(closed);
    EXPECT_EQ(version.toStdString(), std::string("Version ") + CRYVANE_VERSION);
}

TEST_F(EnrollDialogTest, ThePagesAndButtonsWearTheirPictures) {
    const struct {
        const char* name;
        std::filesystem::path folder;
        int page;
        const char* background;  // empty: the desktop's look
    } cases[] = {
        {"options", cv::testing::DistDir(), 0, "Logon133.bmp"},
        {"write key", cv::testing::DistDir(), 1, "Logon134.bmp"},
        {"no pictures", root_.path(), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::enroll::EnrollDialog dialog(log_, c.folder);
        ASSERT_NE(dialog.dialog(), nullptr);
        // Switching the tab is expected to re-skin the dialog with that page's background.
        qobject_cast<QTabWidget*>(cv::dialogs::ControlById(dialog.dialog(), 1013))->setCurrentIndex(c.page);
        const QString sheet = dialog.dialog()->styleSheet();
        const QString button = Button(dialog, 1002)->styleSheet();
        // root_ holds no Language pictures, so every sheet must be empty.
        if (*c.background == '\0') {
            EXPECT_TRUE(sheet.isEmpty()) << sheet.toStdString();
            EXPECT_TRUE(button.isEmpty()) << button.toStdString();
            continue;
        }
        EXPECT_TRUE(sheet.contains(QLatin1String(c.background))) << sheet.toStdString();
        // Every command button must carry both the normal and the pressed picture.
        for (const int id : {1002, 1012, 1018, 1020}) {
            const QString face = Button(dialog, id)->styleSheet();
            EXPECT_TRUE(face.contains(QLatin1String("Logon135.bmp")) && face.contains(QLatin1String("Logon136.bmp")))
                << id << " " << face.toStdString();
        }
    }
}

TEST_F(EnrollDialogTest, TheKeyManagerButtonOpensItOwnedByTheDialogWithoutNewKeys) {
    cv::enroll::EnrollDialog dialog(log_, cv::testing::DistDir());
    ASSERT_NE(dialog.dialog(), nullptr);
    ASSERT_TRUE(Button(dialog, 1020)->isEnabled());
    QWidget* owner = nullptr;
    bool newKeyHidden = false;
    // Same modal technique: the timer records dialog 103's owner and whether new-key button 1030
    // is hidden, then closes it with button 2.
    QTimer::singleShot(0, [&] {
        auto* manager = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (manager == nullptr || manager->objectName() != QStringLiteral("103")) return;
        owner = manager->parentWidget();
        newKeyHidden = cv::dialogs::ControlById(manager, 1030)->isHidden();
        qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(manager, 2))->click();
    });
    Button(dialog, 1020)->click();
    EXPECT_EQ(owner, dialog.dialog()) << "dialog 103 belongs to the enrolment dialog";
    EXPECT_TRUE(newKeyHidden) << "mode 1 hides the new-key button";
}

TEST_F(EnrollDialogTest, AutolockWithoutATokenDeviceOnlyLogs) {
    // Without a configured plug-in or token device, Start fails before a thread is started, so
    // Running stays false and the lock callback is never called.
    cv::enroll::RemovalLock lock(log_, [] { return true; });
    EXPECT_FALSE(lock.Start());
    EXPECT_FALSE(lock.Running());
}

}  // namespace
