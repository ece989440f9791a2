// The server's buffer pool and worker pool.
#include <gtest/gtest.h>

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
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 512, 0u);
    pool.Free(a);
    pool.Free(b);
    EXPECT_EQ(pool.Allocate(), b);
    EXPECT_EQ(pool.Allocate(), a);
    pool.Free(a);
    pool.Free(b);
}

TEST(ThreadPool, RunsTwoWorkersPerProcessorAndEveryQueuedItem) {
    CThreadPool pool;
    EXPECT_FALSE(pool.QueueWork([](void*) {}, nullptr));
    ASSERT_TRUE(pool.Start());
    EXPECT_FALSE(pool.Start());
    EXPECT_EQ(pool.threadCount(), 2 * std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(pool.QueueWork([](void* counter) { ++*static_cast<std::atomic<int>*>(counter); }, &done));
    }
    pool.Stop();
    EXPECT_EQ(done.load(), 100);
    EXPECT_FALSE(pool.QueueWork([](void*) {}, nullptr));
}

}  // namespace
