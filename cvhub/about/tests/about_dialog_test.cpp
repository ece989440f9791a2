// The About box: the version line from the project's version, a missing
// logo, and a click on a link reaching the opener.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <vector>

#include "cvhub/about/about_dialog.h"
#include "tests/support/no_desktop_opener.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

// Values read from the controls while the modal box runs, checked once DoModal has returned.
struct Shown {
    QString version;
    bool logoEmpty = false;
    bool okFocused = false;
    QString notes;
};

// Runs the box with an empty program folder (no logo), lets `act` work on
// it, and returns its result.
int RunBox(std::vector<QUrl>& opened, const std::function<void(CAboutDialog&)>& act) {
    // The folder holds no Language folder, so the logo image loads null.
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "about-no-logo";
    std::filesystem::create_directories(folder);
    CAboutDialog box(
        [&opened](const QUrl& url) {
            opened.push_back(url);
            return true;
        },
        folder);
    // A zero-delay timer fires only once the modal loop runs, with the box already initialised.
    QTimer::singleShot(0, [&] { act(box); });
    return box.DoModal(CAboutDialog::kTemplate, nullptr);
}

TEST(AboutBox, ShowsTheProjectVersionWithoutLogoAndEndsWithOk) {
    test::ScopedStateRoot root;
    std::vector<QUrl> opened;
    Shown shown;
    const int result = RunBox(opened, [&](CAboutDialog& box) {
        shown.version = qobject_cast<QLabel*>(box.Control(1151))->text();
        shown.logoEmpty = qobject_cast<QLabel*>(box.Control(3057))->pixmap().isNull();
        shown.notes = qobject_cast<QPlainTextEdit*>(box.Control(1150))->toPlainText();
        // Either sign of focus on Ok is accepted.
        shown.okFocused = box.Control(1152)->hasFocus() || QApplication::focusWidget() == box.Control(1152);
        qobject_cast<QPushButton*>(box.Control(1152))->click();
    });
    EXPECT_EQ(result, CAboutDialog::kOk);
    EXPECT_EQ(shown.version, QStringLiteral("Version " CRYVANE_TEST_VERSION " (Build " CRYVANE_TEST_BUILD ")"));
    // The build's test version and build are "4.0" and "564".
    EXPECT_EQ(shown.version, AboutVersionLine("4.0", "564"));
    EXPECT_TRUE(shown.logoEmpty);
    EXPECT_TRUE(shown.notes.isEmpty());
    EXPECT_TRUE(opened.empty());
}

TEST(AboutBox, TheCloseBoxEndsWithOk) {
    test::ScopedStateRoot root;
    std::vector<QUrl> opened;
    // Closing the window arrives as kSysClose, which ends with kOk.
    EXPECT_EQ(RunBox(opened, [](CAboutDialog& box) { box.window()->close(); }), CAboutDialog::kOk);
}

TEST(AboutBox, AClickOnTheLinkTextOpensItsAddress) {
    test::ScopedStateRoot root;
    std::vector<QUrl> opened;
    RunBox(opened, [](CAboutDialog& box) {
        QTest::mouseClick(box.Control(1154), Qt::LeftButton);
        QTest::mouseClick(box.Control(1155), Qt::LeftButton);
        // Ending is queued so both clicks are handled first; the opener records the support
        // address, then the web address.
        QTimer::singleShot(0, [&box] { box.EndDialog(CAboutDialog::kOk); });
    });
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral(CRYVANE_TEST_SUPPORT)));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("https"));
}

// Without an opener on the desktop a link's click says so in a box.
TEST(AboutBox, ALinkNothingOpensIsToldInABox) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    // No opener is given, so the click reaches the desktop opener, which fails here, and the box
    // it shows is recorded.
    volume::testing::NoDesktopOpener nothing;
    CAboutDialog box({}, std::filesystem::path(::testing::TempDir()) / "about-no-logo");
    QTimer::singleShot(0, [&box] {
        QTest::mouseClick(box.Control(1155), Qt::LeftButton);
        QTimer::singleShot(0, [&box] { box.EndDialog(CAboutDialog::kOk); });
    });
    box.DoModal(CAboutDialog::kTemplate, nullptr);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "STR_LINK_NOT_OPENED");  // no language file loaded: the key
    EXPECT_EQ(boxes.shown[0].icon, volume::BoxIcon::kError);
}

}  // namespace
}  // namespace cv::hub
