// The options' hot key against the X11 grabs on an X server of the test's
// own: a page changes Ctrl+Shift+A to Ctrl+Shift+B and only B fires; a
// combination another client holds is refused with the hot key's message
// and the old one stays.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCheckBox>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>

#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/hotkeys/hot_key_option.h"
#include "cvhub/mainwnd/desktop_hot_keys.h"
#include "cvhub/mainwnd/hot_key_codes.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/x11_application.h"
#include "platform/base/win32_errors.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub {
namespace {

using X11Environment = testing::X11ApplicationEnvironment;

constexpr uint32_t kCtrlShiftA = 0x00050041;
constexpr uint32_t kCtrlShiftB = 0x00050042;

// Runs xdotool through the shell and is true only when the command exits with 0.
bool Press(const char* keys) { return std::system((std::string("xdotool key ") + keys).c_str()) == 0; }

// Keeps Qt's event loop turning for the whole time, unlike SpinUntil, which stops at the first
// match.
void SpinFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
}

TEST(X11HotKeyOption, ApplyMovesTheGrabAndKeepsItOnRefusal) {
    if (!X11Environment::Ready()) GTEST_SKIP() << "needs Xvfb (package xvfb) for an X11 display";
    if (testing::FindProgram("xdotool").empty()) GTEST_SKIP() << "needs xdotool (package xdotool)";
    test::ScopedStateRoot root;
    // Collects the boxes the code under test shows, so the refusal message can be checked.
    volume::testing::RecordingBoxes boxes;
    // The stored option starts as Ctrl+Shift+A, the same combination registered just below.
    ASSERT_EQ(volume::WriteRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, "HotKey", kCtrlShiftA),
              win32::kSuccess);
    std::vector<int> pressed;
    // Each hot key that fires appends its id, and these ids are what the checks compare.
    const std::unique_ptr<HotKeyRegistrar> hotKeys = CreateDesktopHotKeys([&](int id) { pressed.push_back(id); });
    ASSERT_EQ(hotKeys->Register(kDismountAllHotKey.hotKeyId, kCtrlShiftA), kHotKeyOk);  // as at start-up

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    // Three check boxes and the hot-key field, with numeric object names, make up the page the
    // option loads from.
    for (int id : {1421, 1422, 1423}) {
        auto* box = new QCheckBox(&page);
        box->setObjectName(QString::number(id));
        layout->addWidget(box);
    }
    auto* field = new HotKeyField(&page);
    field->setObjectName("1424");
    layout->addWidget(field);
    HotKeyOption option(kDismountAllHotKey);
    option.Load(&page, *hotKeys);
    // Clicking B makes the pending combination Ctrl+Shift+B, which Apply grabs in place of
    // Ctrl+Shift+A.
    QTest::keyClick(field, Qt::Key_B);
    ASSERT_TRUE(option.Apply());

    // Both combinations go in one xdotool call; only B's grab should remain, so exactly one id is
    // expected.
    ASSERT_TRUE(Press("ctrl+shift+a ctrl+shift+b"));
    ASSERT_TRUE(testing::SpinUntil([&] { return !pressed.empty(); }));
    // Waiting a further 300 ms lets a late event from Ctrl+Shift+A arrive before the vector is
    // compared.
    SpinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(pressed, std::vector<int>{kDismountAllHotKey.hotKeyId}) << "only B is the hot key";

    // Another client holds Ctrl+Shift+C.
    xcb_connection_t* helper = xcb_connect(nullptr, nullptr);
    // helper is a second X client on the same display, separate from the program's own connection.
    ASSERT_EQ(xcb_connection_has_error(helper), 0);
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(helper)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(helper);
    // The returned keycode array is allocated for the caller and freed at the end of the test.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, *KeysymOfVirtualKey('C'));
    ASSERT_NE(codes, nullptr);
    // A passive grab held by helper on the root window makes the server refuse the same grab to
    // the program.
    ASSERT_EQ(
        xcb_request_check(helper, xcb_grab_key_checked(helper, 1, rootWindow, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                                       codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
        nullptr);
    QTest::keyClick(field, Qt::Key_C);
    // Apply fails, shows the hot key's message, and leaves the stored option at B.
    EXPECT_FALSE(option.Apply());
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "STR_CANT_SET_HOTKEY");
    EXPECT_EQ(volume::ReadRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, "HotKey"), kCtrlShiftB);
    pressed.clear();
    // Pressing B still fires, so the refused grab did not release the old one.
    ASSERT_TRUE(Press("ctrl+shift+b"));
    EXPECT_TRUE(testing::SpinUntil([&] { return !pressed.empty(); })) << "B stays the hot key";
    std::free(codes);
    // The key symbols belong to helper's connection, so they are freed before it disconnects.
    xcb_key_symbols_free(symbols);
    xcb_disconnect(helper);
}

}  // namespace
}  // namespace cv::hub
