// The control panel's Options and About items on a desktop: an X server of
// the test's own, the menus opened with the mouse (xdotool). The options
// sheet opens at the page of the item and the About box shows the version;
// each page and the box are kept as pictures.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cvhub/common/program_flags.h"
#include "cvhub/mainwnd/control_panel_window.h"
#include "cvhub/mainwnd/main_window.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/startup/startup_steps.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/x11_application.h"
#include "platform/sync/named_objects.h"
#include "volume/helpers/program_context.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using testing::SpinUntil;
using testing::Xdotool;
using X11Environment = testing::X11ApplicationEnvironment;

// Moves the pointer to a global screen point and clicks button 1, returning whether xdotool
// succeeded.
bool ClickAt(const QPoint& point) {
    return Xdotool("mousemove " + std::to_string(point.x()) + " " + std::to_string(point.y()) + " click 1");
}

void Screenshot(QWidget* window, const std::string& name) {
    // Creates the screenshots folder under the test binary directory if needed and saves the
    // widget's rendering there as the given name with .png.
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/" + name + ".png"));
}

class X11OptionsAboutTest : public volume::testing::SettingsTest {
protected:
    void SetUp() override {
        // The skips come before SettingsTest::SetUp, so a skipped test has no base set-up;
        // TearDown mirrors this by calling the base TearDown only when the display is ready.
        if (!X11Environment::Ready()) GTEST_SKIP() << "needs Xvfb (package xvfb) for an X11 display";
        if (testing::FindProgram("xdotool").empty()) GTEST_SKIP() << "needs xdotool";
        SettingsTest::SetUp();
        ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
        // Program texts are cleared before loading from the dist folder and again in TearDown, so
        // the texts loaded here do not reach other tests.
        volume::ProgramTextMap().Clear();
        LoadProgramTexts(cv::testing::DistDir());
        SetUseNewInterface(true);
    }
    void TearDown() override {
        volume::ProgramTextMap().Clear();
        SetUseNewInterface(false);
        if (X11Environment::Ready()) SettingsTest::TearDown();
    }

    // Clicks the menu bar's menu at index, then its item with the command id;
    // `seen` runs on the modal window that opens, which it must close.
    void ChooseItem(ControlPanelView* view, int menuIndex, int commandId, const std::function<void(QDialog*)>& seen) {
        QMenuBar* bar = view->menuBar();
        QAction* menuAction = bar->actions().at(menuIndex);
        // Clicks the centre of the menu's title in the bar, mapped to screen coordinates for
        // xdotool.
        ASSERT_TRUE(ClickAt(bar->mapToGlobal(bar->actionGeometry(menuAction).center())));
        QMenu* menu = menuAction->menu();
        ASSERT_TRUE(SpinUntil([&] { return menu->isVisible(); }));
        QAction* item = nullptr;
        for (QAction* action : menu->actions()) {
            // The command id is matched against each action's data; if several match, the last one
            // is taken.
            if (action->data().toInt() == commandId) item = action;
        }
        ASSERT_NE(item, nullptr) << commandId;
        bool done = false;
        // The poll is armed before the click because the dialog may run its own modal loop, and a
        // timer fires from whatever loop is running, so `seen` is reached there. done keeps a
        // later timeout from calling `seen` again once the dialog is handled.
        auto* poll = new QTimer(view);
        QObject::connect(poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || done) return;
            done = true;
            poll->stop();
            seen(dialog);
        });
        poll->start(50);
        ASSERT_TRUE(ClickAt(menu->mapToGlobal(menu->actionGeometry(item).center())));
        // Waits until `seen` has run and no modal window is left, so the next call starts with the
        // dialog closed.
        EXPECT_TRUE(SpinUntil([&] { return done && QApplication::activeModalWidget() == nullptr; }));
        delete poll;
    }
};

TEST_F(X11OptionsAboutTest, ThePanelsMenusOpenTheOptionsSheetAndTheAboutBox) {
    const auto drives = std::make_shared<testing::FakeDrives>();
    testing::FakeOperations operations;
    // The window is built on FakeDrives and FakeOperations, and the test waits for ready() before
    // showing the control panel.
    CMainWindow window(sync::CreateEvent("", true, false), drives, operations, {}, cv::testing::DistDir());
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(SpinUntil([&] { return window.ready(); }));
    window.ShowControlPanel();
    ControlPanelView* view = window.controlPanel()->view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return view->isVisible(); }));

    int pageShown = -1;
    int pages = 0;
    // Menu 3, command 38, must open the options sheet at page 3 of 6. Each page is made current,
    // given a moment to paint and grabbed before the sheet is rejected.
    ChooseItem(view, 3, 38, [&](QDialog* sheet) {
        auto* tabs = sheet->findChild<QTabWidget*>();
        pageShown = tabs->currentIndex();
        pages = tabs->count();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // A condition that is never met makes SpinUntil just run the event loop until its
            // limit.
            SpinUntil([] { return false; }, 1);
            Screenshot(sheet, "options-page-" + std::to_string(i));
        }
        sheet->reject();
    });
    EXPECT_EQ(pageShown, 3);
    EXPECT_EQ(pages, 6);

    QString version;
    // The About item, command 21, is in the last menu; the version is read from the label named
    // "1151" after a short spin.
    ChooseItem(view, int(view->menuBar()->actions().size()) - 1, 21, [&](QDialog* box) {
        SpinUntil([] { return false; }, 1);
        version = box->findChild<QLabel*>(QStringLiteral("1151"))->text();
        Screenshot(box, "about-box");
        box->close();
    });
    EXPECT_EQ(version, QStringLiteral("Version 4.0 (Build 564)"));
    window.QuitTail();
}

}  // namespace
}  // namespace cv::hub
