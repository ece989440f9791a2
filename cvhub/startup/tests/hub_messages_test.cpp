/*
 * Tests the hub's local message socket. The socket lies in the user's run folder with mode 0700,
 * and a record of the right size is answered by the handler. Records of other sizes end their
 * connection with no answer, a peer of another uid is refused while root is served, and
 * IsTrustedPeer follows the same rule. Sending blocks, so WhileServing runs each send on another
 * thread while this thread spins the Qt event loop that serves the socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/as_user.h"
#include "cvhub/startup/hub_messages.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/log_capture.h"
#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// Runs the event loop (which serves the socket) until the work on another thread is done.
template <typename Work>
auto WhileServing(Work work) {
    testing::CoreApplication();
    auto result = std::async(std::launch::async, work);
    // The future is polled with a zero wait so the event loop keeps turning between polls; get
    // then returns the worker's value or rethrows what it threw.
    testing::SpinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
    return result.get();
}

class HubMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::CoreApplication();
        // The handler counts each record it serves and answers with the same message, wParam plus
        // 1 and lParam doubled; for example, {0x600, 10, 21} is answered with {0x600, 11, 42}.
        server_ = std::make_unique<HubMessageServer>([this](const HubMessageRecord& request) {
            ++served_;
            return HubMessageRecord{request.message, request.wParam + 1, request.lParam * 2};
        });
        // The ASSERT in SetUp ends the test at once when the socket cannot listen.
        ASSERT_TRUE(server_->Listen());
    }

    // Members are destroyed in reverse order, so server_ closes its socket while the scoped state
    // root still exists.
    test::ScopedStateRoot root_;
    std::unique_ptr<HubMessageServer> server_;
    std::atomic<int> served_{0};
};

TEST_F(HubMessagesTest, SocketIsPrivateToTheUserAndAnswersEachRecord) {
    const fs::path path = HubSocketPath();
    EXPECT_EQ(path.parent_path(), UserRunFolder());
    struct stat folder {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    HubMessageRecord reply{};
    // The send runs off the loop thread; the reply is written through the pointer and compared
    // once the future is done.
    EXPECT_TRUE(WhileServing([&] { return SendHubMessage({0x600, 10, 21}, &reply, 5000); }));
    EXPECT_EQ(reply.message, 0x600u);
    EXPECT_EQ(reply.wParam, 11u);
    EXPECT_EQ(reply.lParam, 42u);
    EXPECT_EQ(served_, 1);
}

TEST_F(HubMessagesTest, WrongSizeRecordsEndTheirConnectionUnanswered) {
    testing::LogCapture log;
    // None of these sizes is accepted; the log check looks only for the 13-byte refusal.
    for (size_t size : {0u, 4u, 11u, 13u, 4096u}) {
        const bool answered = WhileServing([&] {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, HubSocketPath().c_str());
            // A failed connect returns true, which fails the EXPECT below, so the test requires
            // that the socket was reached.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return true;
            std::vector<uint8_t> bytes(size, 0x5a);
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            uint8_t answer[16];
            // recv returns 0 when the server hangs up and -1 on error, and both count as
            // unanswered.
            const ssize_t got = ::recv(fd, answer, sizeof answer, 0);  // the server hangs up
            ::close(fd);
            return got > 0;
        });
        EXPECT_FALSE(answered) << size;
    }
    EXPECT_EQ(served_, 0);
    EXPECT_TRUE(log.Contains("Message of 13 bytes refused")) << log.Text();
    // The server goes on serving.
    EXPECT_TRUE(WhileServing([] { return SendHubMessage({0x506, 0, 0}, nullptr, 5000); }));
}

TEST_F(HubMessagesTest, ForeignPeersAreRefusedEvenWhenTheyReachTheSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing::LogCapture log;
    const fs::path path = HubSocketPath();  // this user's, not the one of the user the child becomes
    // Open the way in, as a careless folder would: the peer check still holds.
    ::chmod(path.parent_path().c_str(), 0755);
    ::chmod(path.c_str(), 0777);
    ::chmod(root_.path().c_str(), 0755);
    // The test opens the folder and socket modes above so that the child acting as uid 12345 can
    // connect. Only the server's check of the peer's uid can then refuse it.
    const int result = WhileServing([&] {
        return cvdrv::testing::AsUser(12345, [&] {
            return SendHubMessage({0x600, 3, 0}, nullptr, 5000, path) ? 1 : 0;
        });
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(served_, 0);
    EXPECT_TRUE(log.Contains("Message connection of uid 12345 refused")) << log.Text();
    // Root is served, as the same user would be.
    EXPECT_TRUE(WhileServing([] { return SendHubMessage({0x600, 3, 0}, nullptr, 5000); }));
}

// With nothing listening, the send returns false within its short timeout. IsTrustedPeer accepts
// its first argument when it equals the second or is 0.
TEST(HubMessages, NothingListeningAnswersNothing) {
    test::ScopedStateRoot root;
    EXPECT_FALSE(SendHubMessage({0x506, 0, 0}, nullptr, 100));
    EXPECT_TRUE(IsTrustedPeer(1000, 1000));
    EXPECT_TRUE(IsTrustedPeer(0, 1000));
    EXPECT_FALSE(IsTrustedPeer(1001, 1000));
}

}  // namespace
}  // namespace cv::hub
