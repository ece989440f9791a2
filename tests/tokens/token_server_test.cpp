// One token server per plug-in and user: election by the first process,
// take-over when it ends, and a server that answers only well-formed requests
// of its own user, within one message.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "cvfob/reply_parsers.h"
#include "cvfob/wire_records.h"
#include "tests/tokens/harness_process.h"
#include "tests/tokens/raw_client.h"
#include "tests/tokens/token_installation.h"

namespace cv::token_test {
namespace {

using cvfob::Received;

// Each test starts from a fresh installation holding the stub plug-in, whose script gives it two
// tokens; some tests replace the script partway through.
class TokenServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without a usable
        // installation.
        ASSERT_TRUE(install_.valid());
        install_.AddPlugin("stub.so");
        install_.Script("tokens T1 T2\n");
    }
    // This is the address bound by the server for this plug-in, these settings and the effective
    // user; the empty default stands for a plain "open stub.so" with no settings.
    std::string Name(const std::string& settings = "") const {
        return install_.ServerName("stub.so", settings, ::geteuid());
    }
    // Returns the process of the latest recorded call to an entry point, or -1 when the stub
    // logged none, so a comparison with a real pid then fails.
    pid_t LastPid(const std::string& entry) const {
        const auto calls = install_.Calls(entry);
        return calls.empty() ? -1 : calls.back().pid;
    }

    TokenInstallation install_;
};

// Two processes open the same plug-in: the first binds the address and calls CVT_Open, and the
// second finds the name taken and only forwards its requests.
TEST_F(TokenServerTest, TheFirstProcessServesAndTheNextTakesOverWhenItDies) {
    HarnessProcess a(install_), b(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    EXPECT_TRUE(SocketBound(Name()));
    ASSERT_EQ(b.Run("open stub.so"), "0");
    // The second opener's failure to claim the name is logged, which shows it became a client and
    // not a second server.
    EXPECT_NE(install_.LayerLog().find("Failed to create pipe '" + Name() + "', err=231"), std::string::npos);
    EXPECT_EQ(a.Run("tokens"), "0 2 2 T1 T2");
    EXPECT_EQ(b.Run("tokens"), "0 2 2 T1 T2");
    // Every listing, including the one b asked for, ran inside a, the serving process.
    for (const StubCall& call : install_.Calls("CVT_GetTokens")) EXPECT_EQ(call.pid, a.pid());
    ASSERT_EQ(install_.Calls("CVT_Open").size(), 1u);

    // Once a is gone, b's next request finds no server, so b opens the plug-in itself and serves
    // its own calls.
    a.Kill();
    EXPECT_EQ(b.Run("tokens"), "0 2 2 T1 T2");
    EXPECT_EQ(LastPid("CVT_Open"), b.pid());
    EXPECT_EQ(LastPid("CVT_GetTokens"), b.pid());
}

TEST_F(TokenServerTest, OtherSettingsGetAServerOfTheirOwn) {
    HarnessProcess a(install_), b(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    // Different settings give a different address, so b's open creates a second server instead of
    // joining a's.
    ASSERT_EQ(b.Run("open stub.so other"), "0");
    const auto opened = install_.Calls("CVT_Open");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].pid, a.pid());
    EXPECT_EQ(opened[0].arguments, "0 -");  // no settings reach the plug-in as NULL, 0
    EXPECT_EQ(opened[1].pid, b.pid());
    // The settings reach the plug-in as their length followed by their bytes in hex.
    EXPECT_EQ(opened[1].arguments, "5 6f74686572");
    EXPECT_TRUE(SocketBound(Name("other")));
}

TEST_F(TokenServerTest, ClosingTheServingHandleEndsTheServerAndFreesItsAddress) {
    HarnessProcess a(install_), b(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    // Closing the serving handle calls CVT_Close in that process and unbinds the address, so a
    // later opener can become the server.
    ASSERT_EQ(a.Run("close"), "0");
    EXPECT_EQ(LastPid("CVT_Close"), a.pid());
    // The address may be unbound after close has already replied, so the test polls instead of
    // checking once.
    EXPECT_TRUE(WaitFor([&] { return !SocketBound(Name()); }));
    ASSERT_EQ(b.Run("open stub.so"), "0");
    EXPECT_EQ(LastPid("CVT_Open"), b.pid());
}

TEST_F(TokenServerTest, NoChildOfTheServingProcessKeepsItsAddress) {
    HarnessProcess a(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    // Both a plainly forked child and one that runs a new program outlive the server, and neither
    // may keep its address bound.
    const pid_t forked = std::stoi(a.Run("fork"));
    const pid_t execed = std::stoi(a.Run("forkexec"));
    a.Kill();
    // The children are still alive at this point, so a free address shows they hold no copy of it;
    // they are killed afterwards.
    EXPECT_TRUE(WaitFor([&] { return !SocketBound(Name()); }));
    ::kill(forked, SIGKILL);
    ::kill(execed, SIGKILL);
}

// A crash ends the serving process, and the next call promotes its caller; an
// exception leaves its request unanswered, and the server goes on.
TEST_F(TokenServerTest, AFailingPluginCostsOnlyTheRequestThatFailed) {
    // The same scenario runs once with the plug-in crashing in CVT_GetTokenInfo and once with it
    // throwing there.
    for (const bool crash : {true, false}) {
        install_.Script(std::string("tokens T1\n") + (crash ? "crash" : "throw") + " CVT_GetTokenInfo\n");
        HarnessProcess a(install_), b(install_);
        ASSERT_EQ(a.Run("open stub.so"), "0");
        ASSERT_EQ(b.Run("open stub.so"), "0");
        // b's request fails with status 2 in both cases.
        EXPECT_EQ(FirstWord(b.Run("tokeninfo")), "2");
        // A crashed server is gone before the next request (under the
        // sanitizers it takes a while to report its crash and end).
        EXPECT_EQ(a.Run("pid").empty(), crash);
        // With the faulty entry removed, b's next request succeeds: after a crash b has promoted
        // itself and serves it, and after a throw a still does.
        install_.Script("tokens T1\n");
        EXPECT_EQ(b.Run("tokeninfo"), "0 4096 1024");
        EXPECT_EQ(LastPid("CVT_GetTokenInfo"), crash ? b.pid() : a.pid());
    }
}

TEST_F(TokenServerTest, BadRequestsGetNoReplyAndServingGoesOn) {
    HarnessProcess a(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    const auto write = [](uint32_t stated, size_t carried) {
        // Builds a write request whose length field states one size while the body after it
        // carries another, to test the server's length checks.
        return RequestBuilder(cvfob::CVT_CMD_WRITEOBJECT).Bytes(164).Word(stated).Bytes(16).Bytes(carried).bytes();
    };
    const struct {
        const char* request;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"3 bytes", {1, 0, 0}},
        {"init token of 167 bytes", RequestBuilder(cvfob::CVT_CMD_INITTOKEN).Bytes(163).bytes()},
        {"write stating more than it carries", write(100, 50)},
        {"write stating less than it carries", write(10, 50)},
        {"16385 bytes", RequestBuilder(cvfob::CVT_CMD_GETTOKENS).Bytes(16381).bytes()},
        {"command 12", RequestBuilder(12).bytes()},
        {"exit from another process", RequestBuilder(cvfob::CVT_CMD_EXIT).bytes()},
    };
    // Each malformed request is accepted as a connection and then closed without a reply.
    for (const auto& row : rows) {
        const RawAnswer answer = RawExchange(Name(), row.bytes);
        EXPECT_TRUE(answer.connected) << row.request;
        EXPECT_EQ(answer.received, Received::kClosed) << row.request;
    }
    // A well-formed request sent afterwards is still answered, with twelve bytes ahead of one
    // 32-byte slot per token, which makes 76 bytes for the two tokens.
    const RawAnswer good = RawExchange(Name(), RequestBuilder(cvfob::CVT_CMD_GETTOKENS).bytes());
    ASSERT_EQ(good.received, Received::kMessage);
    EXPECT_EQ(good.reply.size(), 12u + 2 * 32);
    EXPECT_EQ(a.Run("tokens"), "0 2 2 T1 T2");
    EXPECT_EQ(LastPid("CVT_GetTokens"), a.pid());
}

TEST_F(TokenServerTest, NamesAndPinsWithoutTerminatorsReachThePluginCut) {
    HarnessProcess a(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    // Names that fill their 32-byte fields without a terminator reach the plug-in cut to 31
    // characters, which leaves room for one.
    const RawAnswer flags = RawExchange(Name(), RequestBuilder(cvfob::CVT_CMD_GETOBJECTFLAGS)
                                                    .Text(std::string(32, 'T'), 32)
                                                    .Text(std::string(32, 'O'), 32)
                                                    .bytes());
    ASSERT_EQ(flags.received, Received::kMessage);
    EXPECT_EQ(Hex(flags.reply), "0000000001000000");
    EXPECT_EQ(install_.Calls("CVT_GetObjectFlags").back().arguments, std::string(31, 'T') + " " + std::string(31, 'O'));

    const RawAnswer init = RawExchange(Name(), RequestBuilder(cvfob::CVT_CMD_INITTOKEN)
                                                   .Text("T1", 32)
                                                   .Text(std::string(64, 'u'), 64)
                                                   .Text(std::string(64, 's'), 64)
                                                   .Bytes(2, 7)
                                                   .Bytes(2)
                                                   .bytes());
    ASSERT_EQ(init.received, Received::kMessage);
    EXPECT_EQ(init.reply.size(), 4u);
    // The two 64-byte fields likewise arrive as 63 characters each.
    EXPECT_EQ(install_.Calls("CVT_InitToken").back().arguments, "T1 63 63 1 1");
}

TEST_F(TokenServerTest, RepliesStayWithinOneMessageWhateverThePluginReports) {
    // The stub reports 100000 tokens and a 20000-byte object, both more than one reply can carry.
    install_.Script("tokens T1\ncount 100000\nreadsize 20000\n");
    HarnessProcess a(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    const RawAnswer list = RawExchange(Name(), RequestBuilder(cvfob::CVT_CMD_GETTOKENS).bytes());
    ASSERT_EQ(list.received, Received::kMessage);
    // The listing stops at 511 names, since 12 + 511 × 32 = 16364 bytes, while 512 names would
    // need 16396, more than the 16384 bytes seen as the largest message here.
    EXPECT_EQ(list.reply.size(), 12u + 511 * 32);
    const auto names = cvfob::ParseListReply(list.reply);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->count, 511u);
    // The total still counts everything the plug-in has, so a client can tell that the list was
    // cut.
    EXPECT_EQ(names->total, 100000);

    const auto read =
        RequestBuilder(cvfob::CVT_CMD_READOBJECT).Bytes(32).Text("T1", 32).Text("Ikey", 32).Bytes(88).bytes();
    const RawAnswer big = RawExchange(Name(), read);
    ASSERT_EQ(big.received, Received::kMessage);
    // The read reply is cut to exactly 16384 bytes, 16 of header and 16368 of data, while its full
    // size keeps the 20000 bytes the plug-in reported.
    EXPECT_EQ(big.reply.size(), 16u + 16368);
    const auto data = cvfob::ParseReadReply(big.reply);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->fullSize, 20000u);

    install_.Script("readsize -5\n");
    const RawAnswer negative = RawExchange(Name(), read);
    // A negative size from the plug-in yields a 16-byte reply of all zeros instead of data.
    EXPECT_EQ(Hex(negative.reply), std::string(32, '0'));
}

TEST_F(TokenServerTest, LibraryInfoWithoutItsEntryPointIsAZeroedFailure) {
    install_.AddPlugin("bare.so", "stub_bare");
    HarnessProcess a(install_);
    ASSERT_EQ(a.Run("open bare.so"), "0");
    // A plug-in lacking the library-info entry still answers that raw call, with a 452-byte reply
    // whose last 448 bytes are zero.
    EXPECT_EQ(a.Run("call 0a000000"), "0 452 02000000" + std::string(896, '0'));
    EXPECT_EQ(a.Run("libinfo"), "2 ");
    ASSERT_EQ(a.Run("close"), "0");
    // After the close, the same process can open another plug-in, whose library info is then
    // present.
    ASSERT_EQ(a.Run("open stub.so"), "0");
    EXPECT_EQ(a.Run("libinfo"), "0 Cryvane tests");
}

TEST_F(TokenServerTest, ASilentConnectionIsDroppedAndServingGoesOn) {
    HarnessProcess a(install_), b(install_);
    ASSERT_EQ(a.Run("open stub.so"), "0");
    ASSERT_EQ(b.Run("open stub.so"), "0");
    int error = 0;
    // A client that connects and never sends anything must not hold up the server: b is answered
    // while this connection stays open, and the server closes it later.
    const cvfob::Socket silent = cvfob::ConnectTo(cvfob::PathAddress(Name()), 60, &error);
    ASSERT_TRUE(silent.valid());
    EXPECT_EQ(b.Run("tokens"), "0 2 2 T1 T2");
    uint8_t byte = 0;
    size_t length = 0;
    EXPECT_EQ(cvfob::ReceiveMessage(silent, &byte, 1, &length), Received::kClosed);
}

}  // namespace
}  // namespace cv::token_test
