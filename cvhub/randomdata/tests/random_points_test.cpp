// The points of the random data dialog: how many, the bar, and OK.
#include <gtest/gtest.h>

#include "cvhub/randomdata/random_points.h"

namespace cv::hub {
namespace {

// Each case gives the bytes in, the words wanted and the bytes held that are returned. 0 wants
// nothing, and 0xFFFFFFFF wants 0x40000000 words whose byte count wraps to 0 in 32 bits.
TEST(RandomPointsTest, WantedPointsAreTheBytesInWholeWords) {
    const struct {
        uint32_t bytes, points, held;
    } cases[] = {{2048, 512, 2048}, {5, 2, 8}, {4, 1, 4}, {1, 1, 4}, {0, 0, 0}, {0xFFFFFFFF, 0x40000000, 0}};
    for (const auto& c : cases) {
        RandomPoints points;
        EXPECT_EQ(points.SetWanted(c.bytes), c.held) << c.bytes;
        EXPECT_EQ(points.wanted(), c.points) << c.bytes;
    }
}

TEST(RandomPointsTest, TheBarFillsWithTheLastPointAndOkComesWithTheNextMove) {
    const struct {
        int low, high;
        int atHalf, atEnd;
    } ranges[] = {{0, 100, 50, 100}, {10, 110, 50, 100}, {0, 7, 3, 7}};
    for (const auto& range : ranges) {
        RandomPoints points;
        points.SetWanted(2048);
        points.Begin(range.low, range.high);
        RandomPoints::Step step;
        for (uint32_t n = 1; n <= 512; ++n) {
            step = points.OnMove(n);
            ASSERT_TRUE(step.barMoved);
            ASSERT_FALSE(step.enableOk) << n;
            if (n == 256) {
                EXPECT_EQ(step.bar, range.atHalf) << range.low << ".." << range.high;
            }
        }
        EXPECT_EQ(step.bar, range.atEnd);
        EXPECT_TRUE(points.complete());
        EXPECT_FALSE(points.okEnabled());
        // The 513th move adds no point and only enables OK.
        step = points.OnMove(513);
        EXPECT_FALSE(step.barMoved);
        EXPECT_TRUE(step.enableOk);
        step = points.OnMove(514);
        EXPECT_FALSE(step.barMoved || step.enableOk) << "later moves change nothing";
        ASSERT_EQ(points.points().size(), 512u);
        EXPECT_EQ(points.points().front(), 1u);
        EXPECT_EQ(points.points().back(), 512u);
    }
}

// 8 bytes want two words, so the third move enables OK; Begin must then reset the points, OK and
// completeness.
TEST(RandomPointsTest, EachRunStartsEmpty) {
    RandomPoints points;
    points.SetWanted(8);
    points.Begin(0, 100);
    points.OnMove(1);
    points.OnMove(2);
    points.OnMove(3);
    EXPECT_TRUE(points.okEnabled());
    points.Begin(0, 100);
    EXPECT_TRUE(points.points().empty());
    EXPECT_FALSE(points.okEnabled());
    EXPECT_FALSE(points.complete());
}

}  // namespace
}  // namespace cv::hub
