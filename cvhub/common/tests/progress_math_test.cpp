#include <gtest/gtest.h>

#include <cstdint>

#include "cvhub/common/progress_math.h"

namespace cv::hub {
namespace {

TEST(ProgressPosition, SharesOfTheWorkOnTheBar) {
    constexpr uint64_t kHuge = UINT64_MAX;
    struct Case {
        uint64_t done, total, base;
        uint32_t range, expected;
    } cases[] = {
        {0, 100, 0, 250, 0},
        {50, 100, 0, 250, 125},
        {100, 100, 0, 250, 250},          // done = total - base: full width
        {60, 120, 20, 100, 60},           // the base counts off the total
        {kHuge / 2, kHuge, 0, 300, 149},  // no overflow in the product
        {kHuge, 10, 0, 100, 100},         // never past the range
        {0, 5, 5, 100, 0},                // total not above base: nothing to divide by
        {3, 5, 5, 100, 100},              // ... full once something is done
        {1, 0, 7, 100, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPosition(c.done, c.total, c.base, c.range), c.expected)
            << c.done << "/" << c.total << "-" << c.base << " on " << c.range;
    }
}

// "RedBtnTime" 3 gives a limit of 30 ticks: 31 ticks fill the bar from 0 to
// 30/30, the next one ends the countdown.
TEST(CountdownTicks, ThreeSecondsEndAfter31Ticks) {
    CountdownTicks countdown(3 * 10);
    for (uint32_t tick = 0; tick <= 30; ++tick) {
        ASSERT_FALSE(countdown.Tick()) << tick;
        EXPECT_EQ(countdown.done(), tick);
    }
    EXPECT_EQ(ProgressPosition(countdown.done(), countdown.limit(), 0, 100), 100u);
    EXPECT_TRUE(countdown.Tick());
    EXPECT_TRUE(countdown.Tick()) << "stays up";

    CountdownTicks none(0);
    EXPECT_FALSE(none.Tick());
    EXPECT_EQ(ProgressPosition(none.done(), none.limit(), 0, 100), 0u);
    EXPECT_TRUE(none.Tick());
}

}  // namespace
}  // namespace cv::hub
