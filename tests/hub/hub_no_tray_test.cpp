// The management program on a desktop without a tray (GNOME's has none; here
// a bare X server): the user is never locked out of its control panel, and a
// second start brings the running program's panel forward.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tests/hub/hub_session.h"

namespace cv::hub_test {
namespace {

constexpr int kPanelWidth = 600;
constexpr const char* kMinimised = "No tray icon to bring the control panel back: it is minimised";

// A window of the test's own over the whole screen, holding the keyboard:
// another program's window the user worked in.
class CoveringWindow {
public:
    explicit CoveringWindow(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {screen->black_pixel};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    }
    ~CoveringWindow() { xcb_disconnect(connection_); }
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;

    std::string id() const { return std::to_string(window_); }
    // Whether `window` lies above this one.
    bool Below(const std::string& window) const {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) return false;
        // Bottom to top.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const xcb_window_t* end = children + xcb_query_tree_children_length(tree);
        const xcb_window_t* self = std::find(children, end, window_);
        const xcb_window_t* other = std::find(children, end, static_cast<xcb_window_t>(std::stoul(window)));
        const bool below = self != end && other != end && self < other;
        free(tree);
        return below;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

class HubNoTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<HubSession>(HubSession::Services::kRegistered, HubSession::Tray::kNone);
        if (!session_->missing().empty()) GTEST_SKIP() << session_->missing();
    }
    // Starts the program, which shows its panel at once without a tray; the panel's window.
    std::string StartWithPanel() {
        hub_ = session_->StartReady();
        const std::optional<std::string> panel = session_->WaitForWindowId("^Cryvane$", kPanelWidth);
        EXPECT_TRUE(panel) << session_->Log();
        return panel.value_or("");
    }
    void TearDown() override {
        if (hub_ > 0) {
            ::kill(hub_, SIGTERM);
            EXPECT_EQ(session_->Wait(hub_), 0) << session_->Log();
        }
    }
    // Waits (bounded) until the panel has the keyboard and lies above `cover`.
    bool WaitInFront(const std::string& panel, const CoveringWindow& cover) const {
        for (int i = 0; i < 300; ++i) {
            if (session_->FocusedWindow() == panel && cover.Below(panel)) return true;
            usleep(100000);
        }
        return false;
    }

    std::unique_ptr<HubSession> session_;
    pid_t hub_ = -1;
};

TEST_F(HubNoTrayTest, ASecondStartBringsTheRunningProgramsPanelForward) {
    const std::string panel = StartWithPanel();
    ASSERT_FALSE(panel.empty());
    const CoveringWindow cover(session_->display());
    for (int i = 0; i < 50 && session_->FocusedWindow() != cover.id(); ++i) usleep(100000);
    ASSERT_EQ(session_->FocusedWindow(), cover.id());
    ASSERT_FALSE(cover.Below(panel)) << "the panel is covered";

    const pid_t second = session_->Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(session_->Wait(second, 120), 0);
    EXPECT_EQ(session_->Count("Another instance was detected and activated."), 1u) << session_->Log();
    EXPECT_TRUE(WaitInFront(panel, cover)) << session_->Log();
    EXPECT_EQ(session_->Count("Got a <show> message"), 1u);
    EXPECT_EQ(session_->Count("InitInstance success"), 1u) << "the second start made no window";
    usleep(300000);
    EXPECT_TRUE(session_->Screenshot("hub-no-tray-second-start"));
}

TEST_F(HubNoTrayTest, ClosingThePanelLeavesItWithinReach) {
    const std::string panel = StartWithPanel();
    ASSERT_FALSE(panel.empty());
    const std::optional<HubSession::Place> place = session_->WaitForWindowPlace("^Cryvane$", kPanelWidth);
    ASSERT_TRUE(place);
    // File > Close: the menu bar's first menu, its fourth item.
    ASSERT_TRUE(
        session_->Xdotool({"mousemove", std::to_string(place->x + 15), std::to_string(place->y + 10), "click", "1"}));
    usleep(500000);  // the menu opens
    EXPECT_TRUE(session_->Screenshot("hub-no-tray-file-menu"));
    ASSERT_TRUE(session_->Xdotool({"key", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(session_->WaitForLog(kMinimised)) << session_->Log();
    EXPECT_EQ(session_->Count("Control Dialog: User wants to close main window"), 1u) << session_->Log();
    // A bare X server has no window manager to iconify it: the panel stays in sight.
    EXPECT_TRUE(session_->WaitForWindowId("^Cryvane$", kPanelWidth, 1)) << "the panel was hidden";
    EXPECT_EQ(session_->Wait(hub_, 1), -1) << "the program runs on";

    // Then the way back: a second start.
    const CoveringWindow cover(session_->display());
    const pid_t second = session_->Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(session_->Wait(second, 120), 0);
    EXPECT_TRUE(WaitInFront(panel, cover)) << session_->Log();
    usleep(300000);
    EXPECT_TRUE(session_->Screenshot("hub-no-tray-back-after-close"));
}

}  // namespace
}  // namespace cv::hub_test
