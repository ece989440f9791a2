// Token servers of several users on one machine: each user's processes get a
// server of their own, and no other user's process receives or disturbs what
// a user's processes exchange with it. Children run as nobody, or as a uid
// without an account.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "cvfob/wire_records.h"
#include "platform/base/tests/scoped_state_root.h"
#include "tests/tokens/harness_process.h"
#include "tests/tokens/raw_client.h"
#include "tests/tokens/token_installation.h"

namespace cv::token_test {
namespace {

using cvfob::Received;

constexpr uid_t kNobody = 65534;
constexpr uid_t kUserWithoutAccount = 54321;

// Runs the step in a child as nobody and hands back the line it writes; the
// child is told to finish (its input closed) by finish(), and reaped.
class NobodyChild {
public:
    explicit NobodyChild(const std::function<std::string(int input)>& step) {
        int toParent[2], toChild[2];
        // Close-on-exec, so no harness started meanwhile holds the child's input open.
        if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) return;
        cv::test::MakeRuntimeFolder(kNobody);  // as a login would
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
            const std::string line = step(toChild[0]) + "\n";
            (void)!::write(toParent[1], line.data(), line.size());
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        output_ = toParent[0];
        input_ = toChild[1];
    }
    ~NobodyChild() {
        Finish();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (output_ >= 0) ::close(output_);
    }
    // Lets the step go on past its wait for the parent.
    void Finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    std::string Line() {
        std::string line;
        char c;
        pollfd ready{output_, POLLIN, 0};
        while (::poll(&ready, 1, 60000) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
};

// Waits until the parent closes the pipe.
void WaitForParent(int input) {
    char c;
    while (::read(input, &c, 1) > 0) {
    }
}

// A server that refuses a client closes the connection, unread or read.
const char* Kind(Received received) { return received == Received::kMessage ? "reply" : "no-reply"; }

class TokenUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
        ASSERT_TRUE(install_.valid());
        install_.AddPlugin("stub.so");
        install_.Script("tokens T1\n");
    }
    std::string Name(uid_t uid) const { return install_.ServerName("stub.so", "", uid); }

    TokenInstallation install_;
};

TEST_F(TokenUsersTest, EachUserGetsAServerOfItsOwn) {
    HarnessProcess root(install_), nobody(install_, {.uid = kNobody, .lockedMemoryLimit = {}, .gui = false});
    ASSERT_EQ(root.Run("open stub.so"), "0");
    ASSERT_EQ(nobody.Run("open stub.so"), "0");
    EXPECT_EQ(nobody.Run("tokens"), "0 1 1 T1");
    EXPECT_EQ(root.Run("tokens"), "0 1 1 T1");
    const auto opened = install_.Calls("CVT_Open");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].pid, nobody.pid());
    EXPECT_EQ(opened[1].uid, kNobody);
    // Each user's lists come from that user's server.
    std::set<pid_t> listers;
    for (const StubCall& call : install_.Calls("CVT_GetTokens")) {
        EXPECT_EQ(call.pid, call.uid == kNobody ? nobody.pid() : root.pid());
        listers.insert(call.pid);
    }
    EXPECT_EQ(listers, (std::set<pid_t>{root.pid(), nobody.pid()}));
    EXPECT_TRUE(AbstractNameBound(Name(0)));
    EXPECT_TRUE(AbstractNameBound(Name(kNobody)));
}

TEST_F(TokenUsersTest, ASquatterOnTheAddressReceivesNoByteOfAPinCarryingCall) {
    const std::string name = Name(0);
    NobodyChild squatter([&](int input) -> std::string {
        int error = 0;
        const cvfob::Socket listening = cvfob::BindAndListen(cvfob::AbstractAddress(name), &error);
        if (!listening.valid()) return "bind failed";
        WaitForParent(input);  // the parent has made its call
        pollfd ready{listening.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) != 1) return "no connection";
        const cvfob::Socket connection = cvfob::AcceptClient(listening, &error);
        uint8_t buffer[cvfob::kMaxMessage];
        size_t length = 0;
        return Kind(cvfob::ReceiveMessage(connection, buffer, sizeof buffer, &length)) + std::string(" ") +
               std::to_string(length);
    });
    ASSERT_TRUE(WaitFor([&] { return AbstractNameBound(name); }));
    HarnessProcess root(install_);
    ASSERT_EQ(root.Run("open stub.so"), "0");  // a client of the squatter
    const std::vector<uint8_t> changePin =
        RequestBuilder(cvfob::CVT_CMD_CHANGEPIN).Text("T1", 32).Text("1234", 64).Text("5678", 64).bytes();
    EXPECT_EQ(root.Run("call " + Hex(changePin)), "2 0 -");
    squatter.Finish();
    EXPECT_EQ(squatter.Line(), "no-reply 0");
    EXPECT_NE(install_.LayerLog().find("is not run by this user (uid 65534): nothing sent"), std::string::npos);
    EXPECT_TRUE(install_.Calls("CVT_ChangePin").empty());
}

TEST_F(TokenUsersTest, AnotherUsersRequestsGetNoReplyAndItsExitChangesNothing) {
    HarnessProcess root(install_);
    ASSERT_EQ(root.Run("open stub.so"), "0");
    const std::string name = Name(0);
    NobodyChild stranger([&](int) {
        std::string kinds;
        for (uint32_t command : {uint32_t(cvfob::CVT_CMD_GETTOKENS), uint32_t(cvfob::CVT_CMD_EXIT)}) {
            const RawAnswer answer = RawExchange(name, RequestBuilder(command).bytes());
            kinds += std::string(answer.connected ? Kind(answer.received) : "unconnected") + " ";
        }
        return kinds;
    });
    EXPECT_EQ(stranger.Line(), "no-reply no-reply ");
    const std::string log = install_.LayerLog();
    size_t refusals = 0;
    for (size_t at = 0; (at = log.find("client of uid 65534 refused", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 2u);
    EXPECT_EQ(root.Run("tokens"), "0 1 1 T1");
    EXPECT_EQ(install_.Calls("CVT_GetTokens").back().pid, root.pid());
}

TEST_F(TokenUsersTest, WithoutLockedMemoryOpeningFailsAndLeavesNoServer) {
    HarnessProcess user(install_, {.uid = kUserWithoutAccount, .lockedMemoryLimit = 0, .gui = false});
    EXPECT_EQ(user.Run("open stub.so"), "3");
    EXPECT_FALSE(AbstractNameBound(Name(kUserWithoutAccount)));
    EXPECT_TRUE(install_.Calls("CVT_Open").empty());
}

}  // namespace
}  // namespace cv::token_test
