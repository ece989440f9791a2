// Token operations as a program sees them, with the stub plug-in's object
// store behind the layer and its dialogs answered as a user would (offscreen):
// reads, writes and deletes with their PINs and questions, the object list,
// token initialisation and PIN changes, the busy dialog, and the global
// mutex left free while a dialog waits for the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "cvfob/seqpacket_socket.h"
#include "cvfob/wire_records.h"
#include "tests/tokens/harness_process.h"
#include "tests/tokens/token_installation.h"

namespace cv::token_test {
namespace {

// Operation flags.
constexpr const char* kThread = "1";
constexpr const char* kAskUser = "16";
constexpr const char* kConfirmAndAsk = "24";

const std::string kKey(128, 'a');  // 64 bytes of 0xaa, in hex
const std::string kOtherKey(128, 'b');
const std::string kUntouched(8, 'e');  // the harness's 4 bytes behind a read's buffer

class TokenOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(install_.valid());
        install_.AddPlugin("stub.so");
        install_.Script("tokens T1\nstore\n");
        install_.StoreObject("Ipublic", 0, kKey);
        install_.StoreObject("Ikey1", 1, kKey);
        ASSERT_EQ(gui_.Run("open stub.so"), "0");
        ASSERT_EQ(gui_.Run("select T1"), "0");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "The layer's log:\n" << install_.LayerLog();
    }

    // Answers the dialog on top with the texts typed into its edits and a
    // press of the button; what the dialog was.
    std::string Answer(const std::vector<std::pair<int, std::string>>& typed, int button) {
        const std::string shown = AwaitDialog(gui_);
        for (const auto& [edit, text] : typed) EXPECT_EQ(gui_.Run("fill " + std::to_string(edit) + " " + text), "ok");
        EXPECT_EQ(gui_.Run("press " + std::to_string(button)), "ok");
        return shown;
    }

    TokenInstallation install_;
    HarnessProcess gui_{install_, kWithGui};
};

TEST_F(TokenOperationsTest, ReadsAskForAPinOnlyWhenTheObjectNeedsOneAndTheyMayAsk) {
    EXPECT_EQ(gui_.Run("read Ipublic 64"), "0 64 0 " + kKey + kUntouched);
    EXPECT_EQ(install_.Calls("CVT_ReadObject").back().arguments, "T1 Ipublic 0 0 16368");
    // Protected, nothing cached, no asking: 9 without a dialog or a read.
    EXPECT_EQ(gui_.Run("read Ikey1 64"), "9 0 1 " + std::string(136, 'e'));
    EXPECT_EQ(install_.Calls("CVT_ReadObject").size(), 1u);

    // A wrong cached PIN: asked again, and the cache keeps what was typed.
    EXPECT_EQ(gui_.Run("pin 0000"), "0");
    gui_.Send(std::string("read Ikey1 64 ") + kAskUser);
    EXPECT_EQ(Answer({{1006, "1234"}}, 1), "101 PIN request");
    EXPECT_EQ(gui_.Answer(), "0 64 1 " + kKey + kUntouched);
    EXPECT_EQ(gui_.Run("read Ikey1 64"), "0 64 1 " + kKey + kUntouched);
    EXPECT_EQ(gui_.Run("pinentered"), "0 1");
}

TEST_F(TokenOperationsTest, ReadsFillNoMoreThanTheBufferAndReportTheFullSize) {
    const struct {
        const char* command;
        std::string answer;
    } rows[] = {
        {"read Ipublic 0", "0 64 0 " + kUntouched},                        // the size only
        {"read Ipublic 10", "0 64 0 " + kKey.substr(0, 20) + kUntouched},  // cut to the buffer
        {"read Ipublic 64 0 -", "0 64 119 " + kKey + kUntouched},          // no flag word: none back
        {"read Inothing 64", "11 0 119 " + std::string(136, 'e')},
    };
    for (const auto& row : rows) EXPECT_EQ(gui_.Run(row.command), row.answer) << row.command;
}

TEST_F(TokenOperationsTest, RewritingAndDeletingAskFirstAndNothingIsDeletedBeforeAWrite) {
    ASSERT_EQ(gui_.Run("pin 1234"), "0");
    const std::string rewrite =
        "box 4 Token System: Do you really rewrite this key?||If you didn't make backup copies of it you can't mount "
        "to images encrypted by this key!";
    gui_.Send("write Ikey1 " + kOtherKey + " 1 " + kConfirmAndAsk);
    EXPECT_EQ(Answer({}, 2), rewrite);
    EXPECT_EQ(gui_.Answer(), "1");
    EXPECT_EQ(install_.StoredObject("Ikey1"), "1 " + kKey);

    gui_.Send("write Ikey1 " + kOtherKey + " 1 " + kConfirmAndAsk);
    EXPECT_EQ(Answer({}, 1), rewrite);
    EXPECT_EQ(gui_.Answer(), "0");
    EXPECT_EQ(install_.StoredObject("Ikey1"), "1 " + kOtherKey);
    EXPECT_TRUE(install_.Calls("CVT_DeleteObject").empty());

    // A write that fails leaves the old object readable.
    install_.Script("tokens T1\nstore\nstatus CVT_WriteObject 14\n");
    EXPECT_EQ(gui_.Run("write Ikey1 " + kKey + " 1"), "14");
    EXPECT_EQ(gui_.Run("read Ikey1 64"), "0 64 1 " + kOtherKey + kUntouched);

    // An absent object: 11 at once, no question.
    EXPECT_EQ(gui_.Run(std::string("delete Inothing ") + kConfirmAndAsk), "11");
    gui_.Send(std::string("delete Ikey1 ") + kConfirmAndAsk);
    EXPECT_EQ(Answer({}, 1),
              "box 4 Token System: Do you really delete this key?||If you didn't make backup copies of it you can't "
              "mount to images encrypted by this key!");
    EXPECT_EQ(gui_.Answer(), "0");
    EXPECT_EQ(install_.StoredObject("Ikey1"), "");
}

TEST_F(TokenOperationsTest, AWriteTravelsOnlyWhenItFitsOneRequest) {
    ASSERT_EQ(gui_.Run("pin 1234"), "0");
    EXPECT_EQ(gui_.Run("writesize Ibig 16196"), "0");
    EXPECT_EQ(gui_.Run("writesize Ibig 16197"), "2");
    EXPECT_EQ(install_.Calls("CVT_WriteObject").size(), 1u);
    EXPECT_EQ(gui_.Run("read Ibig 4"), "0 16196 0 5a5a5a5a" + kUntouched);
}

TEST_F(TokenOperationsTest, ListsAsManyNamesAsFitAndShowsFailuresInABox) {
    install_.StoreObject("Ithird", 0, "");
    EXPECT_EQ(gui_.Run("objects 40"), "0 1 3 Ikey1");
    EXPECT_EQ(gui_.Run("objects"), "0 3 3 Ikey1 Ipublic Ithird");

    install_.Script("tokens T1\nstore\nstatus CVT_GetTokens 6\n");
    gui_.Send("tokens - 4");
    EXPECT_EQ(Answer({}, 1),
              "box 3 CvfobGetTokens: Token system error: Failed to open token driver. Tre to reinstall driver for your "
              "electronic key.");
    EXPECT_EQ(gui_.Answer(), "6 -1 -1");
}

TEST_F(TokenOperationsTest, APinChangeWithBothPinsKnownAsksNothingAndForgetsTheOldOne) {
    ASSERT_EQ(gui_.Run("pin 1234"), "0");
    EXPECT_EQ(gui_.Run("changepin 5678 16"), "0");
    EXPECT_EQ(install_.Calls("CVT_ChangePin").back().arguments, "T1 4 4");
    EXPECT_EQ(install_.StubPin(), "5678");
    EXPECT_EQ(gui_.Run("pinentered"), "0 0");

    // Nothing cached: the change dialog, the old PIN wrong at first.
    gui_.Send("changepin - 16");
    EXPECT_EQ(Answer({{1006, "1111"}, {1008, "4321"}, {1007, "4321"}}, 1), "103 Pin change");
    EXPECT_EQ(Answer({{1006, "5678"}, {1008, "4321"}, {1007, "4321"}}, 1), "103 Pin change");
    EXPECT_EQ(gui_.Answer(), "0");
    EXPECT_EQ(install_.StubPin(), "4321");

    const struct {
        std::string command, answer;
    } rows[] = {
        {"changepin " + std::string(64, '9') + " 16", "4"},
        {"changepin \"\" 0", "9"},  // an empty new PIN is none: the dialog would be needed
        {"changepin - 0", "9"},
    };
    for (const auto& row : rows) EXPECT_EQ(gui_.Run(row.command), row.answer) << row.command;
    ASSERT_EQ(gui_.Run("pin 4321"), "0");
    EXPECT_EQ(gui_.Run("changepin " + std::string(63, '9') + " 0"), "0");
}

TEST_F(TokenOperationsTest, AnUninitialisedTokenIsErasedOnlyWhenTheUserAgrees) {
    install_.Script("tokens T1\nstore\nuninitialized\n");
    ASSERT_EQ(gui_.Run("pin 1234"), "0");
    EXPECT_EQ(gui_.Run("write Inew " + kKey), "8");
    EXPECT_EQ(gui_.Run("objects"), "8 -1 -1");
    const std::string erase =
        "box 4 Token System: The token is not initialized. Initializing it erases everything stored on the "
        "token.||Do you want to initialize the token now?";
    gui_.Send(std::string("write Inew ") + kKey + " 0 " + kAskUser);
    EXPECT_EQ(Answer({}, 2), erase);
    EXPECT_EQ(gui_.Answer(), "1");
    EXPECT_TRUE(install_.Calls("CVT_InitToken").empty());

    // The stub asks for no PIN to initialise: none is collected.
    gui_.Send(std::string("write Inew ") + kKey + " 0 " + kAskUser);
    EXPECT_EQ(Answer({}, 1), erase);
    EXPECT_EQ(gui_.Answer(), "0");
    EXPECT_EQ(install_.Calls("CVT_InitToken").back().arguments, "T1 0 0 0 0");
    EXPECT_EQ(gui_.Run("objects"), "0 1 1 Inew");
}

TEST_F(TokenOperationsTest, InitialisationCollectsThePinsThePluginAsksFor) {
    // The capability word is read when the device is opened.
    const struct {
        const char* caps;
        std::vector<std::pair<int, std::string>> typed;  // empty: no dialog
        std::string dialog, initCall;
    } rows[] = {
        {"4", {{1003, "99"}}, "100 SO PIN request", "T1 0 2 0 1"},
        {"20", {{1003, "99"}, {1006, "4321"}, {1007, "4321"}}, "102 PIN init", "T1 4 2 1 1"},
        {"16", {{1008, "321"}, {1007, "321"}}, "103 Pin change", "T1 3 0 1 0"},
        {"8", {}, "", "T1 4 0 1 0"},  // the cached PIN becomes the user PIN
    };
    for (const auto& row : rows) {
        install_.Script(std::string("tokens T1\nstore\ncaps ") + row.caps + "\n");
        HarnessProcess gui(install_, kWithGui);
        ASSERT_EQ(gui.Run("open stub.so"), "0");
        ASSERT_EQ(gui.Run("select T1"), "0");
        ASSERT_EQ(gui.Run("pin 1234"), "0");
        gui.Send(std::string("init ") + kAskUser);
        if (!row.typed.empty()) {
            EXPECT_EQ(AwaitDialog(gui), row.dialog) << row.caps;
            for (const auto& [edit, text] : row.typed) gui.Run("fill " + std::to_string(edit) + " " + text);
            gui.Run("press 1");
        }
        EXPECT_EQ(gui.Answer(), "0") << row.caps;
        EXPECT_EQ(install_.Calls("CVT_InitToken").back().arguments, row.initCall) << row.caps;
        EXPECT_EQ(gui.Run("init 0"), row.typed.empty() ? "0" : "9") << row.caps;
    }
}

TEST_F(TokenOperationsTest, ACancelledBusyDialogStillReturnsWhatTheOperationDid) {
    const auto gate = install_.root() / "gate";
    install_.Script("tokens T1\nstore\ngate CVT_ReadObject " + gate.string() + "\n");
    gui_.Send(std::string("read Ipublic 64 ") + kThread);
    EXPECT_EQ(Answer({}, 2), "2411 Electronic token");
    std::ofstream(gate).flush();
    EXPECT_EQ(gui_.Answer(), "0 64 0 " + kKey + kUntouched);
}

TEST_F(TokenOperationsTest, DialogsShowOnTheGuiThreadWhenAnotherThreadAsks) {
    gui_.Send(std::string("onthread read Ikey1 64 ") + kAskUser);
    EXPECT_EQ(Answer({{1006, "1234"}}, 1), "101 PIN request");
    EXPECT_EQ(gui_.Answer(), "0 64 1 " + kKey + kUntouched);
}

TEST_F(TokenOperationsTest, WithoutAQApplicationNoDialogCanBeShown) {
    HarnessProcess plain(install_);
    ASSERT_EQ(plain.Run("open stub.so"), "0");
    EXPECT_EQ(FirstWord(plain.Run(std::string("read Ikey1 64 ") + kAskUser)), "2");
    EXPECT_EQ(plain.Run("pinentered"), "0 0");
}

// A PIN dialog left open in one process stops no token operation of another.
TEST_F(TokenOperationsTest, TheMutexIsFreeWhileADialogWaitsForTheUser) {
    gui_.Send(std::string("read Ikey1 64 ") + kAskUser);
    EXPECT_EQ(AwaitDialog(gui_), "101 PIN request");
    HarnessProcess other(install_);
    ASSERT_EQ(other.Run("open stub.so"), "0");
    EXPECT_EQ(other.Run("tokens"), "0 1 1 T1");
    EXPECT_EQ(other.Run("read Ipublic 64"), "0 64 0 " + kKey + kUntouched);
    ASSERT_EQ(other.Run("pin 1234"), "0");
    EXPECT_EQ(other.Run("write Iother " + kKey), "0");
    Answer({{1006, "1234"}}, 1);
    EXPECT_EQ(gui_.Answer(), "0 64 1 " + kKey + kUntouched);
}

// Answers every request of a command with the bytes set for it, from the
// address of the plug-in's server, as a server that lies would.
class LyingServer {
public:
    explicit LyingServer(const std::string& name) {
        int error = 0;
        std::filesystem::create_directories(std::filesystem::path(name).parent_path());
        listening_ = cvfob::Listener::Take(name, &error);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LyingServer() {
        stop_ = true;
        ::shutdown(listening_.socket().fd(), SHUT_RDWR);
        thread_.join();
    }
    bool valid() const { return listening_.valid(); }
    void Reply(uint32_t command, const std::vector<uint8_t>& bytes) {
        std::lock_guard guard(lock_);
        replies_[command] = bytes;
    }

private:
    void Serve() {
        for (;;) {
            int error = 0;
            const cvfob::Socket client = cvfob::AcceptClient(listening_.socket(), &error);
            if (!client.valid()) {
                if (stop_) return;
                continue;
            }
            std::vector<uint8_t> request(cvfob::kMaxMessage);
            size_t length = 0;
            if (cvfob::ReceiveMessage(client, request.data(), request.size(), &length) != cvfob::Received::kMessage ||
                length < 4) {
                continue;
            }
            uint32_t command = 0;
            std::memcpy(&command, request.data(), sizeof command);
            std::vector<uint8_t> reply;
            {
                std::lock_guard guard(lock_);
                reply = replies_[command];
            }
            cvfob::SendMessage(client, reply.data(), reply.size());
        }
    }

    cvfob::Listener listening_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<uint32_t, std::vector<uint8_t>> replies_;
    std::thread thread_;
};

// A reply: words (status, counts, sizes), then that many bytes of 0x11.
std::vector<uint8_t> Reply(std::initializer_list<int32_t> words, size_t bytes = 0) {
    std::vector<uint8_t> reply;
    for (const int32_t word : words) {
        const auto* raw = reinterpret_cast<const uint8_t*>(&word);
        reply.insert(reply.end(), raw, raw + sizeof word);
    }
    reply.insert(reply.end(), bytes, 0x11);
    return reply;
}

// Replies whose length does not match what they say fail the operation with
// 2; data beyond the caller's buffer is not copied.
TEST(TokenReplies, RepliesOfTheWrongLengthFailAndDataStaysWithinTheBuffer) {
    TokenInstallation install;
    ASSERT_TRUE(install.valid());
    install.AddPlugin("stub.so");
    LyingServer server(install.ServerName("stub.so", "", ::geteuid()));
    ASSERT_TRUE(server.valid());
    HarnessProcess client(install);
    ASSERT_EQ(client.Run("open stub.so"), "0");  // a client of the lying server
    ASSERT_EQ(client.Run("pin 1234"), "0");
    const std::string none(136, 'e');
    const struct {
        const char* command;
        uint32_t replied;
        std::vector<uint8_t> reply;
        std::string answer;
    } rows[] = {
        {"objflags Ikey1", 4, Reply({0}), "2 119"},
        {"objflags Ikey1", 4, Reply({0, 5}, 1), "2 119"},
        {"objflags Ikey1", 4, Reply({0, 0}), "0 0"},  // and so the reads below see a public object
        {"setflags Ikey1 1", 5, Reply({0}, 1), "2"},
        {"tokeninfo", 11, Reply({0, 4096}, 3), "2 0 0"},
        {"tokeninfo", 11, Reply({0, 4096, 1024}, 1), "2 0 0"},
        {"libinfo", 10, Reply({0}, 447), "2 "},
        {"tokens", 1, Reply({0, 3, 3}, 64), "2 -1 -1"},
        {"tokens", 1, Reply({0, 1, -1}), "2 -1 -1"},
        {"objects", 6, Reply({0, 3, 3}, 64), "2 -1 -1"},
        {"objects", 6, Reply({8, 0, 0}, 32), "2 -1 -1"},
        {"read Ipublic 64", 9, Reply({0, 64, 0, 0}, 10), "2 0 0 " + none},
        {"read Ipublic 64", 9, Reply({12, 0, 0, 0}, 20), "2 0 0 " + none},
        {"read Ipublic 64", 9, Reply({0, 100, 0, 0}, 100), "0 100 0 " + std::string(128, '1') + kUntouched},
        {"read Ipublic 64", 9, Reply({0, -5, 0, 0}), "0 0 0 " + none},
        {"write Ikey1 00", 8, Reply({0}, 4), "2"},
    };
    for (const auto& row : rows) {
        server.Reply(row.replied, row.reply);
        EXPECT_EQ(client.Run(row.command), row.answer) << row.command << " / " << row.reply.size() << " bytes";
    }
}

}  // namespace
}  // namespace cv::token_test
