// The token layer's operations as a user meets them, through the generic
// PKCS #11 plug-in on SoftHSM2 tokens (the tests' shim between, to pull
// tokens out and put them back): dialogs answered offscreen with every
// operation flag set, and token changes reaching waiters of other users.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "tests/tokens/pkcs11_fixture.h"
#include "tests/tokens/raw_client.h"

namespace cv::token_test {
namespace {

constexpr const char* kAllFlags = "31";
const std::string kUntouched(8, 'e');  // the harness's bytes behind a read's buffer

class Pkcs11LayerTest : public Pkcs11Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "The layer's log:\n" << install_.LayerLog();
    }
    // A harness with a QApplication that opened the generic plug-in on the
    // shim and selected the token.
    std::unique_ptr<HarnessProcess> User(const std::string& serial) {
        auto user = std::make_unique<HarnessProcess>(install_, kWithGui);
        EXPECT_EQ(user->Run("openhex pkcs11.so " + Hex(ShimControl::Settings())), "0");
        EXPECT_EQ(user->Run("select " + serial), "0");
        return user;
    }
    // Types the texts into the dialog that starts with expected and presses
    // the button; what the dialog was.
    static std::string Answer(HarnessProcess& user, const std::string& expected,
                              const std::vector<std::pair<int, std::string>>& typed, int button) {
        const std::string shown = AwaitDialog(user, expected);
        for (const auto& [edit, text] : typed) EXPECT_EQ(user.Run("fill " + std::to_string(edit) + " " + text), "ok");
        EXPECT_EQ(user.Run("press " + std::to_string(button)), "ok");
        return shown;
    }
    static int Pulses(HarnessProcess& watcher) { return std::stoi("0" + watcher.Run("pulses")); }
};

TEST_F(Pkcs11LayerTest, AKeyIsWrittenReadAfterWaitingForTheTokenRewrittenAndDeletedAsAUserWould) {
    const std::string serial = softhsm_->CreateToken("end to end");
    ASSERT_FALSE(serial.empty());
    const std::string key(128, 'c'), newKey(128, 'd');
    const auto writer = User(serial);
    writer->Send("write Ikey1 " + key + " 1 " + kAllFlags);
    EXPECT_EQ(Answer(*writer, "101", {{1006, kUserPin}}, 1), "101 PIN request");
    EXPECT_EQ(writer->Answer(), "0");

    // Another process reads it while the token is out: it waits for it.
    const auto reader = User(serial);
    shim_->Set({"hide " + serial});
    ASSERT_TRUE(install_.WaitForListReads(2));  // the server has seen it go
    reader->Send(std::string("read Ikey1 64 ") + kAllFlags);
    EXPECT_EQ(AwaitDialog(*reader, "108"), "108 Waiting for token");
    shim_->Set({});
    // Back in: the wait ends and the PIN is asked, again after a wrong one.
    const size_t refused = install_.LogLines("Operation failed: pin is incorrect");
    EXPECT_EQ(Answer(*reader, "101", {{1006, "9999"}}, 1), "101 PIN request");
    ASSERT_TRUE(WaitFor([&] { return install_.LogLines("Operation failed: pin is incorrect") > refused; }));
    EXPECT_EQ(Answer(*reader, "101", {{1006, kUserPin}}, 1), "101 PIN request");
    EXPECT_EQ(reader->Answer(), "0 64 1 " + key + kUntouched);

    reader->Send("write Ikey1 " + newKey + " 1 " + kAllFlags);
    EXPECT_EQ(Answer(*reader, "box", {}, 1),
              "box 4 Token System: Do you really rewrite this key?||If you didn't make backup copies of it you can't "
              "mount to images encrypted by this key!");
    EXPECT_EQ(reader->Answer(), "0");
    EXPECT_EQ(writer->Run("pin 1234"), "0");
    EXPECT_EQ(writer->Run("read Ikey1 64"), "0 64 1 " + newKey + kUntouched);

    reader->Send(std::string("delete Ikey1 ") + kAllFlags);
    EXPECT_EQ(Answer(*reader, "box", {}, 1),
              "box 4 Token System: Do you really delete this key?||If you didn't make backup copies of it you can't "
              "mount to images encrypted by this key!");
    EXPECT_EQ(reader->Answer(), "0");
    EXPECT_EQ(reader->Run(std::string("objects 512 ") + kAllFlags), "0 0 0");
    EXPECT_TRUE(softhsm_->Objects(serial, kUserPin).empty());
}

// The serving process's changes reach its user's waiters in other processes
// (another user's waiters hear their own user's server: token_change_test).
TEST_F(Pkcs11LayerTest, InsertionsRemovalsAndSwapsWakeWaitersInOtherProcessesAndNothingElseDoes) {
    const std::string first = softhsm_->CreateToken("first");
    ASSERT_FALSE(first.empty());
    shim_->Set({"hide " + first});
    const auto server = Serve();
    HarnessProcess watcher(install_);
    ASSERT_EQ(watcher.Run("watch pkcs11.so"), "0");
    ASSERT_TRUE(install_.WaitForListReads(2));
    EXPECT_EQ(Pulses(watcher), 0);

    std::string second;
    const struct {
        const char* change;
        std::function<void()> make;
    } steps[] = {
        {"an insertion", [&] { shim_->Set({}); }},
        {"a second token", [&] { second = softhsm_->CreateToken("second"); }},
        {"a removal", [&] { shim_->Set({"hide " + first}); }},
        {"a swap, same count",
         [&] {
             shim_->Set({"hide " + first, "serial " + second + " 0123456789abcdef"});
         }},
    };
    int expected = 0;
    for (const auto& step : steps) {
        step.make();
        ++expected;
        EXPECT_TRUE(WaitFor([&] { return Pulses(watcher) >= expected; })) << step.change;
    }
    ASSERT_TRUE(install_.WaitForListReads(3));
    EXPECT_EQ(Pulses(watcher), expected) << "unchanged polls pulsed";
}

TEST_F(Pkcs11LayerTest, AfterTheServingProcessEndsAHolderStillSignalsARemoval) {
    const std::string serial = softhsm_->CreateToken("held");
    ASSERT_FALSE(serial.empty());
    auto server = Serve();
    HarnessProcess holder(install_), watcher(install_);
    ASSERT_EQ(holder.Run("openhex pkcs11.so " + Hex(ShimControl::Settings())), "0");
    ASSERT_EQ(watcher.Run("watch pkcs11.so"), "0");
    server->Kill();
    // Lists are read again only once the holder serves.
    ASSERT_TRUE(install_.WaitForListReads(2));
    shim_->Set({"hide " + serial});
    EXPECT_TRUE(WaitFor([&] { return Pulses(watcher) >= 1; }));
}

}  // namespace
}  // namespace cv::token_test
