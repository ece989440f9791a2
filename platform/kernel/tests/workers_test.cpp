/*
 * Checks the kernel worker primitives: a system thread that runs its routine elsewhere and may be
 * waited on twice, the shared work queue's flush, and a lookaside list that hands freed blocks
 * back out and, for locked memory, zeroes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>

#include "platform/kernel/lookaside_list.h"
#include "platform/kernel/system_thread.h"
#include "platform/kernel/work_queue.h"

namespace cv::kernel {
namespace {

TEST(SystemThreadTest, RunsItsRoutineOnAnotherThreadAndIsWaitedFor) {
    std::atomic<uint64_t> ran{0};
    std::unique_ptr<SystemThread> thread;
    ASSERT_EQ(SystemThread::Create([&] { ran = CurrentThreadId(); }, thread), STATUS_SUCCESS);
    thread->Wait();
    // Nonzero and unlike the test thread's id, so the routine ran on its own thread.
    EXPECT_NE(ran.load(), 0u);
    EXPECT_NE(ran.load(), CurrentThreadId());
    thread->Wait();  // a second wait returns at once
}

TEST(WorkQueueTest, FlushWaitsForEverythingQueued) {
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(QueueWorkItem([&] { ++done; }));
    }
    FlushWorkQueue();
    // All 100 items have run by the time FlushWorkQueue returns.
    EXPECT_EQ(done.load(), 100);
}

TEST(LookasideListTest, ReusesBlocksUpToItsDepth) {
    for (PoolMemory memory : {PoolMemory::Ordinary, PoolMemory::Locked}) {
        LookasideList list(4096, 2, memory);
        void* first = list.Allocate();
        ASSERT_NE(first, nullptr);
        std::memset(first, 0x5A, 4096);
        list.Free(first);
        void* again = list.Allocate();
        // The freed block is handed out again instead of a new one.
        EXPECT_EQ(again, first);
        if (memory == PoolMemory::Locked) {
            // A kept block carries nothing of its last user.
            EXPECT_EQ(static_cast<uint8_t*>(again)[100], 0);
        }
        list.Free(again);
        std::set<void*> blocks;
        // Four live blocks at once, more than the depth of 2, are all distinct.
        for (int i = 0; i < 4; ++i) blocks.insert(list.Allocate());
        EXPECT_EQ(blocks.size(), 4u);
        for (void* block : blocks) list.Free(block);
    }
    LookasideList list(64);
    {
        LookasideBlock block(list);
        ASSERT_TRUE(block.valid());
        // The block reports the list's 64-byte size.
        EXPECT_EQ(block.size(), 64u);
    }
}

}  // namespace
}  // namespace cv::kernel
