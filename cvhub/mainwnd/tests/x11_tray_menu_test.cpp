// The tray menu on a desktop: an X server of the test's own with a tray
// host, the main window's icon docked there and its menu opened with the
// mouse. The "Open the folder of" submenu names the folder of the mounted
// disk (the screen is kept as a picture) and choosing it opens the folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cvhub/common/program_flags.h"
#include "cvhub/mainwnd/main_window.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/x11_application.h"
#include "cvhub/mainwnd/control_panel_window.h"
#include "platform/sync/named_objects.h"
#include "tests/system/tray_host.h"
#include "tests/support/url_recorder.h"
#include "widgets/tray_icon.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using testing::SpinUntil;
using testing::Xdotool;
using X11Environment = testing::X11ApplicationEnvironment;

class X11TrayMenuTest : public volume::testing::SettingsTest {
protected:
    void SetUp() override {
        if (!X11Environment::Ready()) GTEST_SKIP() << "needs Xvfb (package xvfb) for an X11 display";
        SettingsTest::SetUp();
        ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
        volume::ProgramTextMap().Clear();
        volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str());
        SetUseNewInterface(true);
    }
    void TearDown() override {
        volume::ProgramTextMap().Clear();
        SetUseNewInterface(false);
        if (X11Environment::Ready()) SettingsTest::TearDown();
    }
};

TEST_F(X11TrayMenuTest, TheOpenSubmenuNamesTheFolderOfEachDisk) {
    const system_test::TrayHost tray(X11Environment::Display());
    if (!tray.missing().empty()) GTEST_SKIP() << tray.missing();
    const auto drives = std::make_shared<testing::FakeDrives>();
    drives->Mount('K' - 'C', "K:");
    testing::FakeOperations operations;
    CMainWindow window(sync::CreateEvent("", true, false), drives, operations, {}, cv::testing::DistDir());
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(SpinUntil([&] { return window.ready(); }));
    int x = 0, y = 0;
    ASSERT_TRUE(tray.FindIcon(x, y));

    QMenu* menu = window.trayMenu();
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"));
    ASSERT_TRUE(SpinUntil([&] { return menu->isVisible(); }));
    const QAction* open = menu->actions().at(4);
    ASSERT_NE(open->menu(), nullptr);
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(const_cast<QAction*>(open)).center());
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(item.x()) + " " + std::to_string(item.y())));
    ASSERT_TRUE(SpinUntil([&] { return open->menu()->isVisible(); }));
    const std::string folder = (root() / "media/cryvane/K").string();
    EXPECT_EQ(open->menu()->actions().at(0)->text().toStdString(), "K: \u2014 " + folder);

    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    const std::string picture = cv::testing::TestBinDir() + "/screenshots/tray-menu-desktop.png";
    // Both menus painted before the picture is taken.
    SpinUntil([&] { return false; }, 1);
    if (!testing::FindProgram("import").empty()) {
        std::system(("import -display " + X11Environment::Display() + " -window root " + picture).c_str());
    }

    // Choosing the disk opens its folder in the file manager.
    fs::create_directories(folder);
    volume::testing::UrlRecorder opened;
    QMenu* submenu = open->menu();
    const QPoint disk = submenu->mapToGlobal(submenu->actionGeometry(submenu->actions().at(0)).center());
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(disk.x()) + " " + std::to_string(disk.y()) + " click 1"));
    ASSERT_TRUE(SpinUntil([&] { return !opened.urls.empty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder))});
    window.QuitTail();
}

// The options hide the icon and show it again: the icon shown again has the
// same menu, opened with the mouse, and a double click still shows the panel.
TEST_F(X11TrayMenuTest, TheIconShownAgainByTheOptionsHasItsMenuAndAnswers) {
    const system_test::TrayHost tray(X11Environment::Display());
    if (!tray.missing().empty()) GTEST_SKIP() << tray.missing();
    const auto drives = std::make_shared<testing::FakeDrives>();
    testing::FakeOperations operations;
    CMainWindow window(sync::CreateEvent("", true, false), drives, operations, {}, cv::testing::DistDir());
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(SpinUntil([&] { return window.ready(); }));
    ASSERT_NE(volume::ProgramTrayIcon(), nullptr);

    const auto setTrayIcon = [](bool shown) {
        ASSERT_EQ(volume::WriteRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, "TrayIcon", shown ? 0 : 1), 0U);
    };
    setTrayIcon(false);
    window.actions().UpdateTrayIcon();
    EXPECT_EQ(volume::ProgramTrayIcon(), nullptr);
    setTrayIcon(true);
    window.actions().UpdateTrayIcon();
    window.actions().UpdateTrayIcon();  // a second Apply changes nothing
    QSystemTrayIcon* icon = volume::ProgramTrayIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->contextMenu(), window.trayMenu());

    int x = 0, y = 0;
    ASSERT_TRUE(tray.FindIcon(x, y));
    QMenu* menu = window.trayMenu();
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"));
    ASSERT_TRUE(SpinUntil([&] { return menu->isVisible(); }));
    EXPECT_FALSE(menu->actions().isEmpty());
    menu->hide();

    window.HideControlPanel();
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(SpinUntil([&] { return window.controlPanel()->isVisible(); }));
    window.QuitTail();
}

}  // namespace
}  // namespace cv::hub
