// Named objects shared by separate processes (fork; each child opens its own
// handles, as a separate program would).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "tests/support/scoped_state_root.h"
#include "platform/sync/named_objects.h"

namespace cv::sync {
namespace {

// Starts a child running body; its exit code is body's result.
pid_t Spawn(const std::function<int()>& body) {
    // The child inherits the parent's memory image, so a body may use captures and mappings made
    // before the fork.
    const pid_t child = fork();
    if (child == 0) {
        // _exit ends the child without running the gtest state, static destructors or stdio
        // flushes copied from the parent.
        _exit(body());
    }
    return child;
}

int ExitCode(pid_t child) {
    int status = 0;
    // Gives -1 when waitpid fails or the child ended by a signal; WEXITSTATUS is 0 to 255, so -1
    // never matches a body's result.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class CrossProcess : public ::testing::Test {
protected:
    test::ScopedStateRoot root_;
};

TEST_F(CrossProcess, MutexExcludesOtherProcesses) {
    // A counter in memory all children share, bumped without atomics: only the
    // named mutex keeps increments from being lost.
    auto* counter = static_cast<volatile long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    constexpr int kChildren = 4;
    constexpr int kRounds = 2000;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(Spawn([&] {
            auto mutex = CreateMutex("Global\\cv-contended", false);
            if (!mutex) return 2;
            for (int round = 0; round < kRounds; ++round) {
                if (mutex->Wait(kInfinite) != kWaitObject0) return 3;
                const long value = *counter;
                // Yielding between the read and the write widens the window in which two
                // unexcluded processes would lose an increment.
                if (round % 64 == 0) sched_yield();
                *counter = value + 1;
                if (!mutex->Release()) return 4;
            }
            return 0;
        }));
    }
    for (pid_t child : children) {
        EXPECT_EQ(ExitCode(child), 0);
    }
    // 4 children times 2000 rounds gives 8000 exactly, unless an increment was lost.
    EXPECT_EQ(*counter, long{kChildren} * kRounds);
    munmap(const_cast<long*>(counter), sizeof(long));
}

TEST_F(CrossProcess, MutexOfADeadProcessIsAbandonedToTheNextWaiter) {
    auto mutex = CreateMutex("Global\\cv-dies-holding", false);
    ASSERT_NE(mutex, nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = Spawn([&] {
        auto held = OpenMutex("Global\\cv-dies-holding");
        // The child takes the mutex through its own handle before writing to the pipe, so the
        // parent's read proves the mutex is held.
        if (!held || held->Wait(0) != kWaitObject0) return 1;
        (void)!write(ready[1], "x", 1);
        pause();  // killed while holding the mutex
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // Another process's ownership blocks this thread even with a zero time-out.
    EXPECT_EQ(mutex->Wait(0), kWaitTimeout);
    kill(child, SIGKILL);
    // Not reaped yet: a zombie owner counts as ended too.
    EXPECT_EQ(mutex->Wait(10000), kWaitAbandoned0);
    EXPECT_TRUE(mutex->Release());
    // After the abandoned wait this thread owned it once; the release freed it, and the
    // abandonment is not reported again.
    EXPECT_EQ(mutex->Wait(0), kWaitObject0);
    EXPECT_TRUE(mutex->Release());
    // Reaped only now, after the zombie owner was already treated as ended.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(CrossProcess, EventWakesAWaiterInAnotherProcess) {
    auto event = CreateEvent("Global\\cv-go", false, false);
    // A semaphore with maximum 1 carries the child's reply back; the event is auto-reset.
    auto done = CreateSemaphore("Global\\cv-done", 0, 1);
    ASSERT_TRUE(event && done);
    const pid_t child = Spawn([] {
        auto go = OpenEvent("Global\\cv-go");
        auto finished = OpenSemaphore("Global\\cv-done");
        if (!go || !finished) return 1;
        if (go->Wait(10000) != kWaitObject0) return 2;
        return finished->Release() ? 0 : 3;
    });
    // Set may come before the child starts waiting; the auto-reset event stays signalled until
    // that wait consumes it.
    EXPECT_TRUE(event->Set());
    EXPECT_EQ(done->Wait(10000), kWaitObject0);
    EXPECT_EQ(ExitCode(child), 0);
}

TEST_F(CrossProcess, APulseWakesEveryWaiterOfEveryProcess) {
    auto event = CreateEvent("Global\\cv-pulse", true, false);
    auto ready = CreateSemaphore("Global\\cv-ready", 0, 3);
    ASSERT_TRUE(event && ready);
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(Spawn([] {
            auto pulse = OpenEvent("Global\\cv-pulse");
            auto waiting = OpenSemaphore("Global\\cv-ready");
            // Each child notes the pulse count before reporting ready. The single pulse then
            // reaches it even if it has not yet entered Wait.
            if (!pulse || !waiting || !pulse->NotePulses() || !waiting->Release()) return 1;
            return pulse->Wait(kInfinite) == kWaitObject0 ? 0 : 2;
        }));
    }
    // Three counts mean every child has noted the pulse count.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ready->Wait(60000), kWaitObject0);
    EXPECT_TRUE(event->Pulse());
    for (const pid_t child : children) EXPECT_EQ(ExitCode(child), 0);
    // The manual-reset event is left unsignalled: the pulse freed its waiters without staying set.
    EXPECT_EQ(event->Wait(0), kWaitTimeout);
}

TEST_F(CrossProcess, ObjectsOfDeadProcessesDoNotOutliveThem) {
    // A semaphore left with counts by a process that died resets when made anew.
    const pid_t child = Spawn([] {
        auto semaphore = CreateSemaphore("Global\\cv-leftover", 5, 5);
        // This child's handle closes on return, dropping its holder, so the object is freed before
        // the next child runs.
        return semaphore ? 0 : 1;
    });
    ASSERT_EQ(ExitCode(child), 0);
    const pid_t crashed = Spawn([] {
        auto semaphore = CreateSemaphore("Global\\cv-leftover", 5, 5);
        auto leaked = new std::shared_ptr<NamedSemaphore>(semaphore);  // never closed
        (void)leaked;
        // _exit skips the leaked handle's destructor, so the holder slot still names this process
        // after it is gone.
        _exit(semaphore ? 0 : 1);
        return 0;
    });
    ASSERT_EQ(ExitCode(crashed), 0);
    bool existed = true;
    // The ended process's holder is pruned on lookup, so the name is created afresh. existed comes
    // back false and the count is 0, not the 5 left behind.
    auto semaphore = CreateSemaphore("Global\\cv-leftover", 0, 5, &existed);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(semaphore->Wait(0), kWaitTimeout);
}

}  // namespace
}  // namespace cv::sync
