// Token servers of several users on one machine: each user's processes get a
// server of their own, and no other user's process receives or disturbs what
// a user's processes exchange with it. Children run as nobody, or as a uid
// without an account.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "cvfob/server_address.h"
#include "cvfob/wire_records.h"
#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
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
    EXPECT_TRUE(SocketBound(Name(0)));
    EXPECT_TRUE(SocketBound(Name(kNobody)));
}

// A server's name lives in its user's own run folder: another user can
// neither take it first nor make the folder, and the victim's PIN-carrying
// call goes to the victim's own server.
TEST_F(TokenUsersTest, ASquatterCannotTakeAServersNameAndChangesNothing) {
    const std::vector<uint8_t> changePin =
        RequestBuilder(cvfob::CVT_CMD_CHANGEPIN).Text("T1", 32).Text("1234", 64).Text("5678", 64).bytes();
    for (const uid_t victimUid : {uid_t(0), kUserWithoutAccount}) {
        SCOPED_TRACE(victimUid);
        const std::string name = Name(victimUid);
        // The victim's run folder is there, as once its programs ran.
        if (victimUid == 0) {
            ASSERT_FALSE(cv::UserRunFolder().empty());
        } else {
            ASSERT_TRUE(cv::test::MakeRuntimeFolder(victimUid));
        }
        NobodyChild squatter([&](int) -> std::string {
            const bool folderMade = ::mkdir(std::filesystem::path(name).parent_path().c_str(), 0777) == 0;
            int error = 0;
            const cvfob::Listener listening = cvfob::Listener::Take(name, &error);
            return folderMade || listening.valid() ? "took the name" : "refused";
        });
        EXPECT_EQ(squatter.Line(), "refused");
        HarnessProcess victim(install_, {.uid = victimUid, .lockedMemoryLimit = {}, .gui = false});
        ASSERT_EQ(victim.Run("open stub.so"), "0");
        EXPECT_TRUE(SocketBound(name));
        EXPECT_EQ(FirstWord(victim.Run("call " + Hex(changePin))), "0");
        ASSERT_FALSE(install_.Calls("CVT_ChangePin").empty());
        EXPECT_EQ(install_.Calls("CVT_ChangePin").back().pid, victim.pid());
    }
}

// A server folder that is not the user's own real folder gets no server:
// every call answers 2 at once, and the log says why. (The run folder above
// it is refused the same way when it is someone else's, a link or open to
// others: see the UserRunFolder tests.)
TEST_F(TokenUsersTest, AServerFolderOthersControlIsRefusedAtOnce) {
    const std::filesystem::path elsewhere = install_.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    const std::filesystem::path runFolder = cv::UserRunFolderOf(kUserWithoutAccount);
    const std::filesystem::path serverFolder = runFolder / cvfob::kServerFolder;
    const struct {
        const char* name;
        uid_t owner;
        bool link;
    } rows[] = {
        {"another user's folder", kNobody, false},
        {"a link to the user's folder", kUserWithoutAccount, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HarnessProcess user(install_, {.uid = kUserWithoutAccount, .lockedMemoryLimit = {}, .gui = false});
        std::filesystem::create_directories(runFolder);
        ASSERT_EQ(::chown(runFolder.c_str(), kUserWithoutAccount, kUserWithoutAccount), 0);
        ASSERT_EQ(::chmod(runFolder.c_str(), 0700), 0);
        std::filesystem::remove_all(serverFolder);
        const std::filesystem::path folder = row.link ? elsewhere / row.name : serverFolder;
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        if (row.link) std::filesystem::create_directory_symlink(folder, serverFolder);
        const std::string refusal = "No folder for token servers: " + serverFolder.string() + " refused, err=5";
        const size_t refusals = install_.LogLines(refusal);
        EXPECT_EQ(user.Run("open stub.so"), "2");
        EXPECT_EQ(install_.LogLines(refusal), refusals + 1);
    }
    EXPECT_TRUE(install_.Calls("CVT_Open").empty());
}

// Another user cannot reach a user's server: its folder is the user's own.
// Should a connection get there all the same (here through a hard link the
// test makes in a folder everyone may enter, open to all), the server refuses
// it.
TEST_F(TokenUsersTest, AnotherUsersRequestsGetNoReplyAndItsExitChangesNothing) {
    HarnessProcess root(install_);
    ASSERT_EQ(root.Run("open stub.so"), "0");
    const std::string name = Name(0);
    const std::filesystem::path reachable = install_.root() / "reachable";
    std::filesystem::create_directory(reachable);
    ::chmod(reachable.c_str(), 0755);
    ASSERT_EQ(::link(name.c_str(), (reachable / "server").c_str()), 0);
    ASSERT_EQ(::chmod((reachable / "server").c_str(), 0666), 0);
    NobodyChild stranger([&](int) {
        std::string kinds;
        for (const std::string& path : {name, (reachable / "server").string()}) {
            for (uint32_t command : {uint32_t(cvfob::CVT_CMD_GETTOKENS), uint32_t(cvfob::CVT_CMD_EXIT)}) {
                const RawAnswer answer = RawExchange(path, RequestBuilder(command).bytes());
                kinds += std::string(answer.connected ? Kind(answer.received) : "unconnected") + " ";
            }
        }
        return kinds;
    });
    EXPECT_EQ(stranger.Line(), "unconnected unconnected no-reply no-reply ");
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
    EXPECT_FALSE(SocketBound(Name(kUserWithoutAccount)));
    EXPECT_TRUE(install_.Calls("CVT_Open").empty());
}

}  // namespace
}  // namespace cv::token_test
