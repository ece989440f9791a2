/*
 * Drives the X11 hot key registrar from CreateDesktopHotKeys on a test X server. Real key
 * combinations are pressed with xdotool, and the ids the registrar reports are collected into
 * pressed_. Each test registers combinations in the packed form from hot_key_codes.h, presses
 * keys, then spins the Qt event loop until the expected number of ids arrives. SpinFor is used
 * where the point is that nothing more arrives. A second raw xcb connection plays another program
 * that holds a grab.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "cvhub/mainwnd/desktop_hot_keys.h"
#include "cvhub/mainwnd/hot_key_codes.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/virtual_display.h"
#include "cvhub/testing/x11_application.h"

namespace cv::hub {
namespace {

// In the packed codes 0x00030000 is Ctrl+Alt and 0x00040000 is Shift, above the virtual key: 0x44
// and 0x4D are D and M, and 0x78, eight above F1's 0x70, is F9.
constexpr uint32_t kCtrlAltD = 0x00030044;
constexpr uint32_t kCtrlAltM = 0x0003004D;
constexpr uint32_t kShiftF9 = 0x00040078;

using X11Environment = testing::X11ApplicationEnvironment;

// Presses keys with xdotool and gives the application time to see them.
bool Press(const char* keys) {
    // Returns false when xdotool is missing or exits with failure, so callers can assert on it.
    if (testing::FindProgram("xdotool").empty()) return false;
    const std::string command = std::string("xdotool key ") + keys;
    return std::system(command.c_str()) == 0;
}

using testing::SpinUntil;

// Processes events for the whole period whatever happens, for checks that nothing further arrives.
void SpinFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
}

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both checks skip before the registrar is created, so hotKeys_ stays null only in skipped
        // tests.
        if (!X11Environment::Ready()) GTEST_SKIP() << "needs Xvfb (package xvfb) for an X11 display";
        if (testing::FindProgram("xdotool").empty()) GTEST_SKIP() << "needs xdotool (package xdotool)";
        hotKeys_ = CreateDesktopHotKeys([this](int id) { pressed_.push_back(id); });
    }

    std::unique_ptr<HotKeyRegistrar> hotKeys_;
    std::vector<int> pressed_;
};

TEST_F(X11HotKeysTest, PressesReachTheirIdInEveryLockState) {
    ASSERT_EQ(hotKeys_->Register(1, kCtrlAltD), kHotKeyOk);
    ASSERT_EQ(hotKeys_->Register(2, kShiftF9), kHotKeyOk);
    ASSERT_TRUE(Press("ctrl+alt+d"));
    ASSERT_TRUE(SpinUntil([&] { return pressed_.size() == 1; }));
    EXPECT_EQ(pressed_[0], 1);
    ASSERT_TRUE(Press("shift+F9"));
    ASSERT_TRUE(SpinUntil([&] { return pressed_.size() == 2; }));
    EXPECT_EQ(pressed_[1], 2);
    // NumLock and CapsLock on: the same hot keys.
    ASSERT_TRUE(Press("Num_Lock Caps_Lock ctrl+alt+d"));
    ASSERT_TRUE(SpinUntil([&] { return pressed_.size() == 3; }));
    EXPECT_EQ(pressed_[2], 1);
    // Toggles both locks back off so the display state does not carry into later tests.
    ASSERT_TRUE(Press("Num_Lock Caps_Lock"));
}

TEST_F(X11HotKeysTest, RegisteringAHeldIdReplacesItsCombination) {
    ASSERT_EQ(hotKeys_->Register(1, kCtrlAltD), kHotKeyOk);
    ASSERT_EQ(hotKeys_->Register(1, kShiftF9), kHotKeyOk);
    // Both combinations are pressed, but only shift+F9 belongs to id 1 now, so exactly one id may
    // arrive; the 200 ms spin gives a stray second one time to show.
    ASSERT_TRUE(Press("ctrl+alt+d shift+F9"));
    ASSERT_TRUE(SpinUntil([&] { return !pressed_.empty(); }));
    SpinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(pressed_, std::vector<int>{1}) << "only the new combination is the id's";
    hotKeys_->Unregister(1);
    pressed_.clear();
    // After Unregister the old combination must give nothing within 200 ms.
    ASSERT_TRUE(Press("shift+F9"));
    SpinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(pressed_.empty());
}

// Another program holds Ctrl+Alt+M: registering it fails as held, and a
// held id keeps what it had.
TEST_F(X11HotKeysTest, ACombinationAnotherClientHoldsFailsAsHeld) {
    // The helper connection grabs Ctrl+Mod1 with M's keycode on the root window, so Register(2,
    // kCtrlAltM) must then find that grab taken.
    xcb_connection_t* helper = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(helper), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(helper)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(helper);
    // xcb_key_symbols_get_keycode returns an allocated list, freed with std::free at the end;
    // codes[0] is the first keycode for the keysym.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, *KeysymOfVirtualKey('M'));
    ASSERT_NE(codes, nullptr);
    xcb_void_cookie_t grab = xcb_grab_key_checked(helper, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, codes[0],
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // xcb_request_check returns null when the grab succeeded.
    ASSERT_EQ(xcb_request_check(helper, grab), nullptr);

    ASSERT_EQ(hotKeys_->Register(2, kCtrlAltD), kHotKeyOk);
    EXPECT_EQ(hotKeys_->Register(2, kCtrlAltM), kHotKeyHeld);
    ASSERT_TRUE(Press("ctrl+alt+d"));
    ASSERT_TRUE(SpinUntil([&] { return !pressed_.empty(); }));
    EXPECT_EQ(pressed_, std::vector<int>{2}) << "the id kept its old combination";

    // 0xFF maps to no keysym, as the keysym table test shows, so registration fails with
    // kHotKeyUnknownKey.
    EXPECT_EQ(hotKeys_->Register(0, 0x000300FF), kHotKeyUnknownKey) << "no key has this code";
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(helper);
}

}  // namespace
}  // namespace cv::hub
