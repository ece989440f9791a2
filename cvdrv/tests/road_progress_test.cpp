// Waits on a disk's road: as long as its requests get answers, and no longer
// once it stands still.
#include "cvdrv/mountdev/road_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace cvdrv {
namespace {

using namespace cv::kernel;
using namespace std::chrono_literals;

TEST(RoadProgressTest, AWaitLastsWhileTheRoadMovesAndEndsWhenItStandsStill) {
    auto progress = std::make_shared<RoadProgress>();
    // Work that outlasts the stall limit several times, on a road that keeps answering.
    std::atomic<int> answered{0};
    std::thread road([&] {
        for (; answered < 1000; ++answered) {
            progress->Answered();
            std::this_thread::sleep_for(1ms);
        }
    });
    const NTSTATUS moving = RunWhileRoadMoves(
        [&] {
            while (answered < 1000) std::this_thread::sleep_for(1ms);
            return STATUS_DISK_FULL;
        },
        progress, 250ms);
    road.join();
    EXPECT_EQ(moving, STATUS_DISK_FULL);  // the work's own result

    // The same road standing still: the wait gives up, the work is left to end later.
    std::promise<void> released;
    const auto stuck = [release = released.get_future().share()] {
        release.wait();
        return STATUS_SUCCESS;
    };
    EXPECT_EQ(RunWhileRoadMoves(stuck, progress, 50ms), STATUS_IO_TIMEOUT);
    // Without a road at all, a stuck wait gives up as well.
    EXPECT_EQ(RunWhileRoadMoves(stuck, nullptr, 50ms), STATUS_IO_TIMEOUT);
    released.set_value();
}

}  // namespace
}  // namespace cvdrv
