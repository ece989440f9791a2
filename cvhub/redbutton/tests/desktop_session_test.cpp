// The session lock against a stand-in login manager on a private system bus:
// LockedHint is the locked state, Lock() is asked of the caller's session.
#include <gtest/gtest.h>

#include "cvhub/redbutton/desktop_red_button.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/fake_login_manager.h"

namespace cv::hub {
namespace {

TEST(DesktopSession, LocksThroughLogind) {
    testing::CoreApplication();
    testing::FakeLoginManager logind;
    if (!logind.ready()) GTEST_SKIP() << "no private bus (package dbus-daemon) could be started";
    ::unsetenv("DISPLAY");
    const std::shared_ptr<UserSession> session = MakeDesktopSession();
    EXPECT_FALSE(session->IsLocked());
    EXPECT_FALSE(session->ShiftHeld());  // no X11: never held
    EXPECT_TRUE(session->Lock());
    EXPECT_EQ(logind.locks(), 1);
    EXPECT_TRUE(session->IsLocked());
    logind.SetLocked(false);
    EXPECT_FALSE(session->IsLocked());
}

}  // namespace
}  // namespace cv::hub
