// The logind idle source against a stand-in login manager on a private
// system bus: the idle hint is read once, then kept from PropertiesChanged.
#include <gtest/gtest.h>
#include <time.h>

#include "cvhub/idle/desktop_idle_sources.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/fake_login_manager.h"

namespace cv::hub {
namespace {

uint64_t NowUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_nsec) / 1000U;
}

TEST(LogindIdleSource, FollowsTheSessionsIdleHint) {
    testing::CoreApplication();
    testing::FakeLoginManager logind;
    if (!logind.ready()) GTEST_SKIP() << "no private bus (package dbus-daemon) could be started";
    const std::unique_ptr<LastInputSource> source = OpenLogindIdleSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->IdleMilliseconds(), 0U);

    logind.SetIdle(true, NowUs() - 90'000'000U);  // idle for a minute and a half
    ASSERT_TRUE(testing::SpinUntil([&] { return source->IdleMilliseconds().value_or(0) >= 90'000U; }));
    logind.SetIdle(false, NowUs());
    ASSERT_TRUE(testing::SpinUntil([&] { return source->IdleMilliseconds() == 0U; }));
}

}  // namespace
}  // namespace cv::hub
