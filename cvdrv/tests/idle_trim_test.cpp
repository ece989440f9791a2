// The heap is trimmed once per burst of the roads, when they have stood idle
// for a whole period, and never while they move.
#include "cvdrv/mountdev/idle_trim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace cvdrv {
namespace {

using namespace std::chrono_literals;

TEST(IdleTrimTest, TheRoadsGoIdleOncePerBurst) {
    struct Row {
        const char* what;
        std::vector<uint64_t> looks;  // the answer counts seen, one look a period
        std::vector<bool> idle;       // what each look says
    };
    const Row rows[] = {
        {"never moved", {0, 0, 0}, {false, false, false}},
        {"one burst", {5, 9, 9, 9}, {false, false, true, false}},
        {"moving all along", {1, 2, 3, 4}, {false, false, false, false}},
        {"two bursts", {3, 3, 7, 7, 7}, {false, true, false, true, false}},
        {"a disk gone (the sum falls)", {10, 4, 4}, {false, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IdleRoads roads;
        for (size_t look = 0; look < row.looks.size(); ++look) {
            EXPECT_EQ(roads.Look(row.looks[look]), row.idle[look]) << "look " << look;
        }
    }
}

TEST(IdleTrimTest, ItsThreadTrimsAfterABurstAndStopsAtOnce) {
    std::atomic<uint64_t> answers{0};
    std::promise<void> trimmed;
    std::atomic<int> trims{0};
    IdleTrim trim;
    trim.Start([&] { return answers.load(); },
               [&] {
                   if (trims++ == 0) trimmed.set_value();
               },
               10ms);
    answers = 100;  // a burst, then nothing
    EXPECT_EQ(trimmed.get_future().wait_for(60s), std::future_status::ready);
    trim.Stop();
    EXPECT_EQ(trims.load(), 1);
}

TEST(IdleTrimTest, ItsThreadLooksAtTheDisksEachPeriodWhateverTheRoadsDo) {
    // Roads that never stand still (a file system's background writes)
    // still get their unread disks looked at.
    std::atomic<uint64_t> answers{0};
    std::atomic<int> looks{0};
    std::promise<void> looked;
    IdleTrim trim;
    trim.Start([&] { return answers++; }, [] { ADD_FAILURE() << "the roads never went idle"; }, 1ms,
               [&] {
                   if (++looks == 3) looked.set_value();
               });
    EXPECT_EQ(looked.get_future().wait_for(60s), std::future_status::ready);
    trim.Stop();
}

}  // namespace
}  // namespace cvdrv
