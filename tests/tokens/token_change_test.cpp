// Token changes: the serving process signals every change of the token list
// to waiters of any process of its user, the signal survives the end of the
// serving process while others hold handles, and the "Waiting for token"
// dialog ends as soon as the token looked for is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "tests/tokens/harness_process.h"
#include "tests/tokens/token_installation.h"

namespace cv::token_test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kWaitToken = "2";

class TokenChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(install_.valid());
        install_.AddPlugin("stub.so");
        install_.Script("store\n");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "The layer's log:\n" << install_.LayerLog();
    }
    void Tokens(const std::string& names) { install_.Script("store\ntokens " + names + "\n"); }
    bool Polled(size_t times) { return install_.WaitForListReads(times); }
    static int Pulses(HarnessProcess& watcher) { return std::stoi("0" + watcher.Run("pulses")); }

    TokenInstallation install_;
};

// A user's server signals to that user's waiters in other processes (named
// objects are never shared with other users, so another user's server,
// running beside it, signals only its own).
TEST_F(TokenChangeTest, EveryChangeOfTheListWakesTheUsersWaitersInOtherProcessesAndNothingElseDoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the processes as another user";
    HarnessProcess rootsServer(install_);
    ASSERT_EQ(rootsServer.Run("open stub.so"), "0");
    const HarnessOptions asNobody{.uid = kNobody, .lockedMemoryLimit = {}, .gui = false};
    HarnessProcess server(install_, asNobody);
    ASSERT_EQ(server.Run("open stub.so"), "0");
    HarnessProcess watcher(install_, asNobody);
    ASSERT_EQ(watcher.Run("watch stub.so"), "0");
    ASSERT_TRUE(Polled(2));
    EXPECT_EQ(Pulses(watcher), 0);

    const struct {
        const char* tokens;
        const char* change;
    } steps[] = {
        {"T1", "an insertion"},
        {"T1 T2", "a second token"},
        {"T2", "a removal"},
        {"T3", "a swap, same count"},
    };
    int expected = 0;
    for (const auto& step : steps) {
        Tokens(step.tokens);
        ++expected;
        EXPECT_TRUE(WaitFor([&] { return Pulses(watcher) >= expected; })) << step.change;
    }
    ASSERT_TRUE(Polled(3));
    EXPECT_EQ(Pulses(watcher), expected) << "unchanged polls pulsed";
}

TEST_F(TokenChangeTest, WhenTheServingProcessEndsAnotherHolderSignalsTheChanges) {
    Tokens("T1");
    HarnessProcess server(install_), holder(install_), watcher(install_);
    ASSERT_EQ(server.Run("open stub.so"), "0");
    ASSERT_EQ(holder.Run("open stub.so"), "0");
    ASSERT_EQ(watcher.Run("watch stub.so"), "0");
    const pid_t holderPid = holder.pid();
    server.Kill();
    // The holder takes the server role over by itself, with no call of its own.
    ASSERT_TRUE(WaitFor([&] {
        const auto opened = install_.Calls("CVT_Open");
        return !opened.empty() && opened.back().pid == holderPid;
    }));
    ASSERT_TRUE(Polled(2));
    Tokens("");
    EXPECT_TRUE(WaitFor([&] { return Pulses(watcher) >= 1; }));
}

TEST_F(TokenChangeTest, APulseBetweenReadingTheListAndWaitingIsNotLost) {
    Tokens("T1");
    HarnessProcess server(install_), waiter(install_), counter(install_);
    ASSERT_EQ(server.Run("open stub.so"), "0");
    ASSERT_EQ(counter.Run("watch stub.so"), "0");
    ASSERT_TRUE(Polled(2));
    ASSERT_EQ(waiter.Run("note stub.so"), "0");  // then the waiter would read the list
    Tokens("T1 T2");
    ASSERT_TRUE(WaitFor([&] { return Pulses(counter) >= 1; }));
    EXPECT_EQ(waiter.Run("waitnoted"), "pulsed");
}

class InsertionWaitTest : public TokenChangeTest {
protected:
    void SetUp() override {
        TokenChangeTest::SetUp();
        ASSERT_EQ(gui_.Run("open stub.so"), "0");
    }
    // Starts an operation that finds the token missing and waits for it,
    // until both the dialog's watcher and the server have looked at the list.
    void StartWaiting() {
        gui_.Send(std::string("tokeninfo ") + kWaitToken);
        EXPECT_EQ(AwaitDialog(gui_), "108 Waiting for token");
        EXPECT_TRUE(WaitFor([&] { return WatcherReads() >= 1; }));
        EXPECT_TRUE(Polled(2));
    }
    // How often the dialog's watcher has read the list.
    size_t WatcherReads() const { return install_.LogLines("ThreadWaitInsertion: status"); }

    HarnessProcess gui_{install_, kWithGui};
};

TEST_F(InsertionWaitTest, WithNoTokenSelectedAnyTokenEndsTheWait) {
    StartWaiting();
    Tokens("T9");
    EXPECT_EQ(gui_.Answer(), "0 4096 1024");
    EXPECT_EQ(gui_.Run("dialog"), "none");
}

TEST_F(InsertionWaitTest, WithATokenSelectedOnlyThatTokenEndsTheWait) {
    ASSERT_EQ(gui_.Run("select T1"), "0");
    StartWaiting();
    const size_t reads = WatcherReads();
    Tokens("T2");
    ASSERT_TRUE(WaitFor([&] { return WatcherReads() > reads; }));
    EXPECT_EQ(gui_.Run("dialog"), "108 Waiting for token");
    Tokens("T2 T1");
    EXPECT_EQ(gui_.Answer(), "0 4096 1024");
}

TEST_F(InsertionWaitTest, OkLooksAgainAtOnceAndCancelGivesUp) {
    StartWaiting();
    const size_t reads = WatcherReads();
    EXPECT_EQ(gui_.Run("press 1"), "ok");
    EXPECT_TRUE(WaitFor([&] { return WatcherReads() > reads; }));
    EXPECT_EQ(gui_.Run("dialog"), "108 Waiting for token");
    EXPECT_EQ(gui_.Run("press 2"), "ok");
    EXPECT_EQ(gui_.Answer(), "1 0 0");
}

TEST_F(InsertionWaitTest, APluginFailureWhileWaitingEndsTheWaitWithIt) {
    ASSERT_EQ(gui_.Run("select T1"), "0");
    Tokens("T2");
    StartWaiting();
    install_.Script("store\nstatus CVT_GetTokens 6\n");  // the list changes: the watcher reads again
    EXPECT_EQ(gui_.Answer(), "6 0 0");
}

}  // namespace
}  // namespace cv::token_test
