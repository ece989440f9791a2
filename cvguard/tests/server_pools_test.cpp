// The server's buffer pool and worker pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "cvguard/server/fixed_buffer_pool.h"
#include "cvguard/server/thread_pool.h"

namespace {

TEST(FixedBufferPool, RecyclesTheLastFreedAlignedBufferFirst) {
    CFixedBufferPool pool;
    pool.SetItemSize(0x20200);
    void* a = pool.Allocate();
    void* b = pool.Allocate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only the first buffer's 512-byte alignment is checked.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 512, 0u);
    pool.Free(a);
    pool.Free(b);
    // Freed buffers come back last in, first out: b, freed last, is handed out before a.
    EXPECT_EQ(pool.Allocate(), b);
    EXPECT_EQ(pool.Allocate(), a);
    pool.Free(a);
    pool.Free(b);
}

TEST(ThreadPool, RunsTwoWorkersPerProcessorAndEveryQueuedItem) {
    CThreadPool pool;
    // Queuing fails before Start, and a second Start fails too.
    EXPECT_FALSE(pool.QueueWork([](void*) {}, nullptr));
    ASSERT_TRUE(pool.Start());
    EXPECT_FALSE(pool.Start());
    // hardware_concurrency may return 0, so max with 1 keeps the expected count at two or more.
    EXPECT_EQ(pool.threadCount(), 2 * std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(pool.QueueWork([](void* counter) { ++*static_cast<std::atomic<int>*>(counter); }, &done));
    }
    pool.Stop();
    // Stop returned only after all 100 queued items ran.
    EXPECT_EQ(done.load(), 100);
    EXPECT_FALSE(pool.QueueWork([](void*) {}, nullptr));
}

// A work item blocked in a call that never returns: Stop does not wait for
// it beyond its bound; the thread's stack is unwound.
TEST(ThreadPool, StopEndsWorkStuckBeyondItsWait) {
    int never[2];
    // Nothing is ever written to this pipe, so a read of its read end blocks while the write end
    // stays open.
    ASSERT_EQ(::pipe(never), 0);
    struct Stuck {
        int fd;
        std::atomic<bool> started{false};
        std::atomic<bool> unwound{false};
    } stuck{never[0]};
    // This pool waits at most 100 ms for stuck work when stopping.
    CThreadPool pool(std::chrono::milliseconds(100));
    ASSERT_TRUE(pool.Start());
    ASSERT_TRUE(pool.QueueWork(
        [](void* context) {
            auto& work = *static_cast<Stuck*>(context);
            struct Unwound {
                std::atomic<bool>& flag;
                // Runs only if the worker's stack is unwound, which sets the flag.
                ~Unwound() { flag = true; }
            } unwound{work.unwound};
            work.started = true;
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(work.fd, &byte, 1);
        },
        &stuck));
    while (!stuck.started) std::this_thread::yield();
    pool.Stop();
    // Up to about five seconds for the stuck thread to unwind.
    for (int i = 0; i < 1000 && !stuck.unwound; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(stuck.unwound);
    ::close(never[0]);
    ::close(never[1]);
}

}  // namespace
