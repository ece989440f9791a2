// Where a mounted disk's files are, told by the tray icon: on an X server of
// the test's own with a tray host, the icon's message names the folder and
// asks nothing; a click on it opens the folder in the file manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSystemTrayIcon>

#include <filesystem>
#include <string>

#include "cvhub/mount/mounted_notice.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/x11_application.h"
#include "tests/support/no_desktop_opener.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/tray_host.h"
#include "tests/support/url_recorder.h"
#include "widgets/tray_icon.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

using X11Environment = testing::X11ApplicationEnvironment;

// Finds the tray message by the class name of Qt's balloon widget among the visible top-level
// widgets; it returns nullptr while none is up, so SpinUntil can poll it.
QWidget* VisibleBalloon() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == QLatin1String("QBalloonTip")) {
            return widget;
        }
    }
    return nullptr;
}

// Joins the text of every label in the balloon, each followed by a newline, so a check can look
// for the folder whatever label carries it.
QString TextOf(const QWidget* balloon) {
    QString text;
    for (const QLabel* label : balloon->findChildren<QLabel*>()) text += label->text() + QLatin1Char('\n');
    return text;
}

TEST(TrayNotice, TheTrayMessageNamesTheFolderAndAClickOpensIt) {
    // An empty display means no X server was started for the test, which then skips instead of
    // failing.
    if (X11Environment::Display().empty()) GTEST_SKIP() << "no Xvfb (package xvfb)";
    const system_test::TrayHost tray(X11Environment::Display());
    // A non-empty missing() names what the tray host lacks, and it becomes the skip reason.
    if (!tray.missing().empty()) GTEST_SKIP() << tray.missing();
    test::ScopedStateRoot root;
    const fs::path folder = root.path() / "media/cryvane/Q";
    fs::create_directories(folder);
    // The balloon's text comes from the built language file; the second test loads none and sees
    // the keys themselves. The map is cleared again at the end.
    volume::ProgramTextMap().Clear();
    ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
    ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
    // This test passes 0 here and 1 at its end; the next test, which runs without a tray icon,
    // passes 1.
    ASSERT_TRUE(volume::UpdateTrayIcon(0));
    int x = 0, y = 0;
    // The icon must sit in the tray host before a message is expected; x and y are not used
    // further.
    ASSERT_TRUE(tray.FindIcon(x, y));
    ASSERT_TRUE(testing::SpinUntil([] { return volume::ProgramTrayIcon()->isVisible(); }));

    // The recorder is in place before the notice, so an empty shown list proves the notice asked
    // nothing.
    volume::testing::RecordingBoxes boxes;
    volume::testing::UrlRecorder opened;
    // The folder the message must name is media/cryvane/Q under the state root made above.
    ShowMountedNotice("Q:");
    EXPECT_TRUE(boxes.shown.empty()) << "the tray tells it: no box to answer";
    ASSERT_TRUE(testing::SpinUntil([] { return VisibleBalloon() != nullptr; }));
    QWidget* balloon = VisibleBalloon();
    EXPECT_TRUE(TextOf(balloon).contains(QString::fromStdString(folder.string()))) << TextOf(balloon).toStdString();
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    balloon->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/tray-mounted-notice.png"));

    // The press lands in the balloon's middle, in its own coordinates, with the global position
    // mapped from that point.
    const QPointF inside(balloon->width() / 2.0, balloon->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, inside, balloon->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(balloon, &press);
    // The loop spins until the recorder has a URL, so the check does not depend on the open
    // happening within the send.
    ASSERT_TRUE(testing::SpinUntil([&] { return !opened.urls.empty(); }));
    // Exactly one URL: the folder as a local file URL.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    // Tray state and text map are reset so later tests start from neither.
    volume::UpdateTrayIcon(1);
    volume::ProgramTextMap().Clear();
}

// Without a tray icon the notice asks whether to open the folder; Yes on a
// desktop where nothing opens folders says why in a box.
TEST(TrayNotice, YesWhereNothingOpensTheFolderSaysWhy) {
    // Only the X server is needed here, no tray host.
    if (X11Environment::Display().empty()) GTEST_SKIP() << "no Xvfb (package xvfb)";
    test::ScopedStateRoot root;
    const fs::path folder = root.path() / "media/cryvane/Q";
    fs::create_directories(folder);
    volume::UpdateTrayIcon(1);
    volume::testing::RecordingBoxes boxes;
    boxes.Answer(volume::kIdYes);
    volume::testing::NoDesktopOpener nothing;
    ShowMountedNotice("Q:");
    // Two boxes: the question, then the error; with no language file loaded each text is its key,
    // so the first holds STR_MOUNTED_OPEN_FOLDER.
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_NE(boxes.shown[0].text.find("STR_MOUNTED_OPEN_FOLDER"), std::string::npos) << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[1].text, "STR_FOLDER_NOT_OPENED");
    EXPECT_EQ(boxes.shown[1].icon, volume::BoxIcon::kError);
}

}  // namespace
}  // namespace cv::hub
