/*
 * Checks the kernel-style waitable objects: notification and synchronization events, a counting
 * semaphore with a limit, and a reentrant mutex, each waited on with a Timeout that yields
 * STATUS_TIMEOUT when it runs out.
 */
#include "platform/kernel/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace cv::kernel {
namespace {

TEST(KernelEvent, NotificationStaysSignalledUntilReset) {
    Event event(EventType::Notification);
    EXPECT_EQ(event.Wait(Timeout::Milliseconds(1)), STATUS_TIMEOUT);
    // Set reports false on the unsignalled event; Reset below reports true on the signalled one.
    EXPECT_FALSE(event.Set());
    // A negative count is taken by its magnitude: 10000 × 100 ns = 1 ms.
    EXPECT_EQ(event.Wait(Timeout::Relative100ns(-10000)), STATUS_SUCCESS);
    // A notification event stays signalled through a wait, so the next wait succeeds too.
    EXPECT_EQ(event.Wait(Timeout::Infinite()), STATUS_SUCCESS);
    EXPECT_TRUE(event.Reset());
    EXPECT_EQ(event.Wait(Timeout::Milliseconds(1)), STATUS_TIMEOUT);
}

TEST(KernelEvent, SynchronizationReleasesOneWait) {
    Event event(EventType::Synchronization, true);
    EXPECT_EQ(event.Wait(Timeout::Milliseconds(1)), STATUS_SUCCESS);
    // The first wait consumed the synchronization event's signal, so the second times out.
    EXPECT_EQ(event.Wait(Timeout::Milliseconds(1)), STATUS_TIMEOUT);
}

TEST(KernelEvent, SetFromAnotherThreadWakesWaiter) {
    Event event;
    std::thread setter([&] { event.Set(); });
    // Whether the setter runs before or after Wait begins, the infinite wait must succeed.
    EXPECT_EQ(event.Wait(Timeout::Infinite()), STATUS_SUCCESS);
    setter.join();
}

TEST(KernelSemaphore, CountsAndRespectsLimit) {
    Semaphore semaphore(0, 2);
    EXPECT_EQ(semaphore.Wait(Timeout::Milliseconds(1)), STATUS_TIMEOUT);
    // Releasing 2 from a count of 0 reaches the limit of 2 exactly.
    EXPECT_TRUE(semaphore.Release(2));
    EXPECT_FALSE(semaphore.Release(1));  // past the limit: nothing added
    EXPECT_EQ(semaphore.Wait(Timeout::Milliseconds(1)), STATUS_SUCCESS);
    EXPECT_EQ(semaphore.Wait(Timeout::Milliseconds(1)), STATUS_SUCCESS);
    EXPECT_EQ(semaphore.Wait(Timeout::Milliseconds(1)), STATUS_TIMEOUT);
}

TEST(KernelMutexTest, IsReentrantAndExcludesOtherThreads) {
    KernelMutex mutex;
    ASSERT_EQ(mutex.Wait(Timeout::Infinite()), STATUS_SUCCESS);
    // The owning thread acquires it again at once.
    ASSERT_EQ(mutex.Wait(Timeout::Milliseconds(1)), STATUS_SUCCESS);
    NTSTATUS other = STATUS_SUCCESS;
    // Another thread cannot take the mutex while this thread holds it.
    std::thread([&] { other = mutex.Wait(Timeout::Milliseconds(1)); }).join();
    EXPECT_EQ(other, STATUS_TIMEOUT);
    mutex.Release();
    // Two releases balance the two waits; only then can another thread acquire it.
    mutex.Release();
    std::thread([&] {
        other = mutex.Wait(Timeout::Milliseconds(100));
        mutex.Release();
    }).join();
    EXPECT_EQ(other, STATUS_SUCCESS);
}

}  // namespace
}  // namespace cv::kernel
