#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <string>

#include "cvdrv/tests/as_user.h"
#include "cvhub/startup/hub_messages.h"
#include "tests/hub/hub_session.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub_test {
namespace {

constexpr uint32_t kCtrlAltD = 0x00030044;
constexpr uint32_t kCtrlAltM = 0x0003004D;

class HubDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<HubSession>();
        if (!session_->missing().empty()) GTEST_SKIP() << session_->missing();
    }
    // Starts the program and waits until it is ready (its start-up actions
    // ran); a loaded machine may take its time to start a Qt program.
    pid_t StartReady(const std::vector<std::string>& arguments = {}) {
        const size_t before = session_->Count("Hotkeys setting complete");
        const pid_t pid = session_->Start(arguments);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(session_->WaitForLog("Hotkeys setting complete", before + 1, 120)) << session_->Log();
        return pid;
    }
    static void StoreHotKey(const char* name, uint32_t packed) {
        ASSERT_EQ(volume::WriteRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, name, packed), 0u);
    }

    std::unique_ptr<HubSession> session_;
};

// Right-click on the tray icon: the menu opens (kept as a screenshot), and
// Quit from it ends the program.
TEST_F(HubDesktopTest, TrayMenuOpensOnRightClickAndQuitEndsTheProgram) {
    const pid_t hub = StartReady();
    int x = 0, y = 0;
    ASSERT_TRUE(session_->TrayIcon(x, y)) << "no icon docked in the tray host";
    ASSERT_TRUE(session_->Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "3"}));
    ASSERT_TRUE(session_->WaitForLog("Tray icon right-clicked")) << session_->Log();
    usleep(300000);  // the menu draws itself
    EXPECT_TRUE(session_->Screenshot("hub-tray-menu"));
    // The last item of the menu is Quit.
    ASSERT_TRUE(session_->Xdotool({"key", "Up", "Return"}));
    EXPECT_EQ(session_->Wait(hub), 0);
    for (const char* line : {"Quitting...", "MainWindow is being destroyed.", "Exitting instance...",
                             "Application terminated."}) {
        EXPECT_EQ(session_->Count(line), 1u) << line;
    }
}

// The dismount-all hot key reaches the program; a combination another
// client holds is refused with its message, and the program goes on.
TEST_F(HubDesktopTest, HotKeysAndACombinationHeldByAnotherClient) {
    xcb_connection_t* helper = xcb_connect(session_->display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(helper), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(helper)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(helper);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_m);
    ASSERT_EQ(xcb_request_check(helper, xcb_grab_key_checked(helper, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                             codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    StoreHotKey("HotKey", kCtrlAltD);
    StoreHotKey("HotKeyMount", kCtrlAltM);
    const pid_t hub = session_->Start();
    // The message box holds the start-up until it is answered.
    ASSERT_TRUE(session_->WaitForLog("Cannot set hotkey", 1, 120)) << session_->Log();
    usleep(500000);
    EXPECT_TRUE(session_->Screenshot("hub-hot-key-held"));
    ASSERT_TRUE(session_->Xdotool({"key", "Return"}));
    ASSERT_TRUE(session_->WaitForLog("Hotkeys setting complete")) << session_->Log();
    EXPECT_EQ(session_->Count("Cannot set hotkey"), 1u);
    ASSERT_TRUE(session_->Xdotool({"key", "ctrl+alt+d"}));
    EXPECT_TRUE(session_->WaitForLog("Got a <dismount all> hotkey")) << session_->Log();
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(helper);
}

// A second start with "/SETUP" hands its request to the first and ends.
TEST_F(HubDesktopTest, SecondStartWithSetupHandsOverAndEnds) {
    const pid_t first = StartReady();
    const pid_t second = session_->Start({"/SETUP"});
    EXPECT_EQ(session_->Wait(second), 0);
    EXPECT_TRUE(session_->WaitForLog("Got a <setup> message")) << session_->Log();
    EXPECT_EQ(session_->Count("Queried key setup executed, exitting"), 1u);
    EXPECT_EQ(session_->Count("InitInstance success"), 1u) << "the second start made no window";
    ::kill(first, SIGTERM);
    EXPECT_EQ(session_->Wait(first), 0);
}

// A first instance killed outright leaves nothing that makes the next start
// a second one.
TEST_F(HubDesktopTest, KilledFirstInstanceLeavesTheNextStartFirst) {
    const pid_t first = StartReady();
    ::kill(first, SIGKILL);
    session_->Wait(first);
    const pid_t next = StartReady();
    EXPECT_EQ(session_->Count("InitInstance success"), 2u);
    EXPECT_EQ(session_->Count("Another instance was detected and activated."), 0u);
    hub::HubMessageRecord reply{};
    EXPECT_TRUE(hub::SendHubMessage({hub::WM_QUERY_DRIVE_MOUNTED, 10, 0}, &reply, 10000)) << "the new one listens";
    EXPECT_EQ(reply.lParam, 0u);
    ::kill(next, SIGTERM);
    EXPECT_EQ(session_->Wait(next), 0);
}

// Another user reaches neither the program's socket nor its instance.
TEST_F(HubDesktopTest, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const pid_t hub = StartReady();
    const std::filesystem::path socket = hub::HubSocketPath();
    const int result = cvdrv::testing::AsUser(12345, [&] {
        return hub::SendHubMessage({hub::kControlRequestMessage, 0, 1}, nullptr, 5000, socket) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(session_->Count("Exitting due to a message"), 0u);
    // The same request from the user itself is served: nothing is mounted, so the program ends.
    hub::HubMessageRecord reply{};
    ASSERT_TRUE(hub::SendHubMessage({hub::kControlRequestMessage, 0, 1}, &reply, 10000));
    EXPECT_EQ(reply.lParam, 0u);
    EXPECT_EQ(reply.wParam, static_cast<uint32_t>(hub));
    EXPECT_EQ(session_->Wait(hub), 0);
}

// SIGTERM is the end of the session: disks dismounted softly, the program ends.
TEST_F(HubDesktopTest, TerminationEndsTheSession) {
    const pid_t hub = StartReady();
    ::kill(hub, SIGTERM);
    EXPECT_EQ(session_->Wait(hub), 0);
    EXPECT_EQ(session_->Count("Logoff in progress, dismounting drives..."), 1u) << session_->Log();
}

}  // namespace
}  // namespace cv::hub_test
