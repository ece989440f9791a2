// RTTaskGuard and RTMutex across real processes. The test binary starts
// itself with a role (RTGuardChild.Role) that acts on the guard and talks
// to the test through two pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sync/named_objects.h"
#include "rtlib/rt_mutex.h"
#include "rtlib/rt_task_guard.h"
#include "tests/support/state_root_fixture.h"

// The parent copies the whole environment into the child's, then adds the role and pipe variables.
extern char** environ;

namespace {

using cv::sync::kInfinite;
using cv::sync::kWaitAbandoned0;
using cv::sync::kWaitObject0;
using cv::sync::kWaitTimeout;

// The child and the tests open the guard by this same name, so both processes share one guard.
constexpr const char* kGuard = "process guard";

// A child process in a role, with a pipe each way.
class Child {
public:
    // Passes the child its pipe ends as descriptor numbers in the environment. Pipe descriptors
    // are not close-on-exec by default, so posix_spawn without file actions leaves them open in
    // the child. The gtest filter makes the child run only RTGuardChild.Role.
    explicit Child(const std::string& role) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(fromChild), 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("RT_CHILD_ROLE=" + role);
        env.push_back("RT_CHILD_IN=" + std::to_string(toChild[0]));
        env.push_back("RT_CHILD_OUT=" + std::to_string(fromChild[1]));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe", filter = "--gtest_filter=RTGuardChild.Role";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        // The parent closes the child's ends, so Read sees end-of-file once the child exits
        // instead of blocking on its own write end.
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fromChild[0];
        out_ = toChild[1];
    }
    ~Child() {
        // Closing the write end first lets a child blocked in awaitGo read end-of-file and exit;
        // only then is it reaped.
        close(in_);
        close(out_);
        if (pid_ > 0) Wait();
    }
    // The child's next report byte (0 when it ended without one).
    char Read() {
        char c = 0;
        // End-of-file and read errors both give 0, which never matches a report byte.
        return read(in_, &c, 1) == 1 ? c : 0;
    }
    void Go() { EXPECT_EQ(write(out_, "g", 1), 1); }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Clearing pid_ stops the destructor from reaping the same child twice.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

using RTGuardProcessTest = StateRootTest;

}  // namespace

// The child's side; does nothing unless started by Child.
TEST(RTGuardChild, Role) {
    // Without the role variable, this test was started by a normal run and is skipped.
    const char* role = std::getenv("RT_CHILD_ROLE");
    if (!role) GTEST_SKIP() << "runs only as a child of the cross-process tests";
    const int in = std::atoi(std::getenv("RT_CHILD_IN"));
    const int out = std::atoi(std::getenv("RT_CHILD_OUT"));
    const std::string r = role;
    // (void)! discards the write result without an unused-result warning.
    const auto report = [out](char c) { (void)!write(out, &c, 1); };
    const auto awaitGo = [in] {
        char c;
        (void)!read(in, &c, 1);
    };
    RTTaskGuard guard(kGuard, -1);
    if (r == "reader") {
        // The child reports 'r' once it is a reader. It then holds the guard until Go and reports
        // 'd' after leaving.
        report(guard.WaitToRead(kInfinite) == kWaitObject0 ? 'r' : 'x');
        awaitGo();
        guard.DoneReading();
        report('d');
    } else if (r == "dying reader") {
        report(guard.WaitToRead(kInfinite) == kWaitObject0 ? 'r' : 'x');
        // _exit ends the process while it still holds the read side; DoneReading is never called
        // and no destructors run.
        _exit(0);
    } else if (r == "dying writer") {
        report(guard.WaitToWrite(kInfinite) == kWaitObject0 ? 'w' : 'x');
        _exit(0);
    } else if (r == "dying mutex owner") {
        RTMutex m("process mutex", -1);
        report(m.Wait(kInfinite) == kWaitObject0 ? 'm' : 'x');
        _exit(0);
    }
    // Every role ends with _exit, so the child never returns to the test runner to report or run
    // further tests.
    _exit(0);
}

TEST_F(RTGuardProcessTest, AWriterWaitsForAReaderInAnotherProcess) {
    RTTaskGuard guard(kGuard, -1);
    Child reader("reader");
    ASSERT_EQ(reader.Read(), 'r');
    // While the child reads, a 50 ms write attempt must time out.
    EXPECT_EQ(guard.WaitToWrite(50), kWaitTimeout);
    reader.Go();
    ASSERT_EQ(reader.Read(), 'd');
    EXPECT_EQ(guard.WaitToWrite(5000), kWaitObject0);
    guard.DoneWriting();
}

TEST_F(RTGuardProcessTest, AReaderThatDiesIsDiscounted) {
    RTTaskGuard guard(kGuard, -1);
    // The parent holds its own read so the dead child is not the only reader. The later write
    // succeeds only if the dead reader stops being counted.
    ASSERT_EQ(guard.WaitToRead(1000), kWaitObject0);  // a live reader of our own
    Child reader("dying reader");
    ASSERT_EQ(reader.Read(), 'r');
    reader.Wait();
    guard.DoneReading();
    EXPECT_EQ(guard.WaitToWrite(10000), kWaitObject0);
    guard.DoneWriting();
}

TEST_F(RTGuardProcessTest, LiveReadersAreNotDiscounted) {
    RTTaskGuard guard(kGuard, -1);
    Child reader("reader");
    ASSERT_EQ(reader.Read(), 'r');
    // A 400 ms wait spans several reaper passes, yet a reader that is still alive must keep
    // blocking the writer.
    EXPECT_EQ(guard.WaitToWrite(400), kWaitTimeout);  // several reaper passes
    reader.Go();
    ASSERT_EQ(reader.Read(), 'd');
}

TEST_F(RTGuardProcessTest, AWriterThatDiesLeavesTheGuardUsable) {
    RTTaskGuard guard(kGuard, -1);
    Child writer("dying writer");
    ASSERT_EQ(writer.Read(), 'w');
    writer.Wait();
    const uint32_t entered = guard.WaitToRead(5000);
    // Entering after a writer died is accepted either as a plain success or as an abandoned wait.
    EXPECT_TRUE(entered == kWaitObject0 || entered == kWaitAbandoned0) << entered;
    guard.DoneReading();
    EXPECT_EQ(guard.WaitToWrite(5000), kWaitObject0);
    guard.DoneWriting();
}

TEST_F(RTGuardProcessTest, AnAbandonedMutexIsOwnedByTheNextWaiter) {
    RTMutex mutex("process mutex", -1);
    Child owner("dying mutex owner");
    ASSERT_EQ(owner.Read(), 'm');
    owner.Wait();
    // The owner died holding the mutex, so the next waiter gets kWaitAbandoned0 and owns it, as
    // GetOwnerId shows.
    EXPECT_EQ(mutex.Wait(5000), kWaitAbandoned0);
    EXPECT_NE(mutex.GetOwnerId(), 0u);
    mutex.Release();
    // Once released, a zero-timeout wait succeeds at once.
    EXPECT_EQ(mutex.Wait(0), kWaitObject0);  // released: free again
    mutex.Release();
}
