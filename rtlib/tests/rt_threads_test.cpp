/*
 * Exercises the runtime's thread primitives on a state-root fixture: RTMutex naming and ownership,
 * RTTaskGuard reader and writer exclusion, and RTSubtask start, stop and priority. Each test
 * spawns plain std::thread workers to act as a second owner or waiter and joins them before
 * checking what they recorded. A nonnegative mutex index makes rt::EffectiveObjectName give each
 * thread its own name, while index -1 makes every thread open one shared object. RTSubtask runs a
 * function on a copy of a caller's block whose first 32-bit word serves as the stop word.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/sync/named_objects.h"
#include "rtlib/rt_error.h"
#include "rtlib/rt_mutex.h"
#include "rtlib/rt_object_name.h"
#include "rtlib/rt_subtask.h"
#include "rtlib/rt_task_guard.h"
#include "tests/support/state_root_fixture.h"

using cv::sync::kWaitFailed;
using cv::sync::kWaitObject0;
using cv::sync::kWaitTimeout;

using RTMutexTest = StateRootTest;
using RTTaskGuardTest = StateRootTest;

// With a nonnegative index each thread's effective name differs and begins with "m_0x"; with -1
// the name stays exactly as given.
TEST_F(RTMutexTest, PerThreadNamesUnlessTheIndexIsNegative) {
    RTMutex mine("m", 0);
    std::string theirs;
    // The second thread computes its own name for the same inputs, so the comparison below proves
    // the names are per-thread.
    std::thread([&] { rt::EffectiveObjectName("m", 0, theirs); }).join();
    std::string own;
    ASSERT_TRUE(rt::EffectiveObjectName("m", 0, own));
    EXPECT_NE(own, theirs);
    // rfind with position 0 only matches at the start, so this checks the prefix alone.
    EXPECT_EQ(own.rfind("m_0x", 0), 0u);
    ASSERT_TRUE(rt::EffectiveObjectName("m", -1, own));
    EXPECT_EQ(own, "m");

    // Index 0 in two threads: two mutexes, so both get theirs at once.
    ASSERT_EQ(mine.Wait(0), kWaitObject0);
    // Starts at kWaitFailed so a worker that never assigns fails the check instead of passing by
    // accident.
    uint32_t other = kWaitFailed;
    std::thread([&] {
        // This thread's "m" index 0 maps to a different object, so Wait(0) succeeds although mine
        // is still held.
        RTMutex m("m", 0);
        other = m.Wait(0);
        m.Release();
    }).join();
    EXPECT_EQ(other, kWaitObject0);
    mine.Release();
}

// The holder locks "shared"; a second thread opening the same name sees code 183 at creation,
// times out on Wait(0) and records no owner of its own.
TEST_F(RTMutexTest, ASharedMutexHeldElsewhereTimesOutAndKeepsItsOwner) {
    RTMutex holder("shared", -1);
    EXPECT_EQ(holder.GetError(), 0u);
    ASSERT_EQ(holder.Wait(cv::sync::kInfinite), kWaitObject0);
    EXPECT_EQ(holder.GetOwnerId(), rt::CurrentThreadId());
    std::thread([&] {
        RTMutex other("shared", -1);
        EXPECT_EQ(other.GetError(), 183u);  // it existed already
        EXPECT_EQ(other.Wait(0), kWaitTimeout);
        EXPECT_EQ(other.GetOwnerId(), 0u);
        // IsLocked answers with a wait code, kWaitTimeout while another thread holds the mutex.
        EXPECT_EQ(other.IsLocked(), kWaitTimeout);
    }).join();
    holder.Release();
    EXPECT_EQ(holder.GetOwnerId(), 0u);
    std::thread([&] {
        RTMutex other("shared", -1);
        // Once the holder has released, IsLocked takes the mutex and returns kWaitObject0, which
        // is why Release must follow.
        ASSERT_EQ(other.IsLocked(), kWaitObject0);  // acquired: must release
        other.Release();
    }).join();
}

// The 120-character name fails with 206 only when an index is given; with -1 the same text works,
// so the per-thread suffix pushes it past the limit.
TEST_F(RTMutexTest, AnOverlongNameIsRefused) {
    const std::string longName(120, 'n');
    RTMutex m(longName.c_str(), 12345);
    EXPECT_EQ(m.GetError(), 206u);
    EXPECT_EQ(m.Wait(0), kWaitFailed);
    RTMutex fits(longName.c_str(), -1);
    EXPECT_EQ(fits.Wait(0), kWaitObject0);
    fits.Release();
    // A default-constructed mutex has no object behind it: Wait fails, and Release is still
    // exercised on it.
    RTMutex none;
    EXPECT_EQ(none.Wait(0), kWaitFailed);
    none.Release();
}

// A writer shuts readers out, two readers may be inside at once, and a writer waiting without a
// time limit gets in only after the last DoneReading.
TEST_F(RTTaskGuardTest, AReaderWaitsForTheWriterAndTheLastReaderLetsAWriterIn) {
    RTTaskGuard guard("g", -1);
    ASSERT_EQ(guard.WaitToWrite(1000), kWaitObject0);
    std::thread([] {
        RTTaskGuard other("g", -1);
        // While this thread holds the write side, a 20 ms read attempt from another thread times
        // out.
        EXPECT_EQ(other.WaitToRead(20), kWaitTimeout);
    }).join();
    guard.DoneWriting();

    ASSERT_EQ(guard.WaitToRead(1000), kWaitObject0);
    ASSERT_EQ(guard.WaitToRead(1000), kWaitObject0);  // readers share
    std::atomic<bool> entered{false};
    std::thread writer([&] {
        RTTaskGuard other("g", -1);
        // With two readers inside, a zero-timeout write attempt times out at once.
        EXPECT_EQ(other.WaitToWrite(0), kWaitTimeout);
        EXPECT_EQ(other.WaitToWrite(cv::sync::kInfinite), kWaitObject0);
        entered = true;
        other.DoneWriting();
    });
    guard.DoneReading();
    // 50 ms gives the writer time to enter if one remaining reader were not enough to keep it out.
    RTSubtask::Sleep(50);
    EXPECT_FALSE(entered);  // one reader is still inside
    guard.DoneReading();
    writer.join();
    EXPECT_TRUE(entered);
    EXPECT_STREQ(guard.Name(), "g");
}

// An unmatched DoneReading must not leave the guard shut: a write still succeeds within 1000 ms.
TEST_F(RTTaskGuardTest, DoneReadingWithoutAReadDoesNotBlock) {
    RTTaskGuard guard("g", -1);
    guard.DoneReading();
    EXPECT_EQ(guard.WaitToWrite(1000), kWaitObject0);
    guard.DoneWriting();
}

namespace {

// The subtask copies this block; stop is the word the copy clears and the thread polls, value is
// what the thread reports back, and seenStop points at the caller's counter.
struct Block {
    uint32_t stop;
    uint32_t value;
    std::atomic<int>* seenStop;
};

// Polls the stop word and IsStopping every 1 ms, then waits 20 ms more before reporting value
// through seenStop.
uint32_t WaitForStop(void* raw) {
    auto* block = static_cast<Block*>(raw);
    while (std::atomic_ref<uint32_t>(block->stop).load() == 0 && !RTSubtask::IsStopping()) RTSubtask::Sleep(1);
    RTSubtask::Sleep(20);  // still reads its block after the object is gone
    block->seenStop->store(static_cast<int>(block->value));
    return 0;
}

}  // namespace

// Destroying the RTSubtask asks its thread to stop; the thread then finishes on its own, so the
// test polls for the report.
TEST(RTSubtask, DestructionAsksTheRunningThreadToStop) {
    std::atomic<int> seen{0};
    Block block{7, 42, &seen};  // the stop word is cleared in the copy
    {
        RTSubtask task(WaitForStop, &block, sizeof block);
        // A nonzero ThreadId shows the thread was started by the constructor.
        EXPECT_NE(task.ThreadId(), 0u);
        RTSubtask::Sleep(20);
        // Still 0 after 20 ms: the copy's stop word is 0, whereas the caller's 7 would have ended
        // the loop at once.
        EXPECT_EQ(seen.load(), 0);
    }
    while (seen.load() == 0) RTSubtask::Sleep(1);
    EXPECT_EQ(seen.load(), 42);
    EXPECT_EQ(block.stop, 7u);  // the caller's block is untouched
}

TEST(RTSubtask, RefusesABlockWithoutRoomForTheStopWord) {
    const uint8_t small[3] = {};
    // Three bytes cannot hold the 4-byte stop word, and a null block is refused even when its
    // length is 8.
    EXPECT_THROW(RTSubtask(WaitForStop, small, sizeof small), RTException);
    EXPECT_THROW(RTSubtask(WaitForStop, nullptr, 8), RTException);
}

TEST(RTSubtask, LoweringThePriorityIsAlwaysAllowed) {
    // Both calls return 1, both from the test thread and from a fresh thread.
    EXPECT_EQ(RTSubtask::SetLowPriority(), 1);
    std::thread([] { EXPECT_EQ(RTSubtask::SetIdlePriority(), 1); }).join();
}
