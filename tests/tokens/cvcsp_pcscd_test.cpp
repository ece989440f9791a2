// The smart-card plug-in through the token layer, on a pcscd of the test's
// own with the virtual card in its virtual reader: what a user's programs
// and any other PC/SC program see.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/tokens/harness_process.h"
#include "tests/tokens/pcscd_stack.h"
#include "tests/tokens/token_installation.h"
#include "tests/tokens/token_requests.h"

namespace cv::token_test {
namespace {

constexpr const char* kReader = "Athena ASEDrive IIIe USB 00 00";
constexpr const char* kPin = "12345678";
// SELECT 3F00, "ASEPKCS", "PUBLIC", "CV", file 0001, then READ BINARY.
const std::vector<std::string> kRawRead = {"00A400000000023F000000",         "00A40400000007415345504B43530000",
                                           "00A404000000065055424C49430000", "00A4040000000243560000",
                                           "00A4020000000200010000",         "00B00000000032"};

class CvcspPcscdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(install_.valid());
        stack_ = std::make_unique<PcscdStack>(install_.root());
        if (!stack_->skipReason().empty()) GTEST_SKIP() << stack_->skipReason();
        reg::Key logging;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
        ASSERT_EQ(logging.SetString("cvcsp", (install_.root() / "cvcsp.log").string()), 0u);
        install_.AddBuiltToken("cvcsp.so");
        harness_ = std::make_unique<HarnessProcess>(install_, HarnessOptions{.uid = 0,
                                                                             .lockedMemoryLimit = std::nullopt,
                                                                             .environment = {stack_->ClientVariable()},
                                                                             .workingFolder = {},
                                                                             .gui = false});
        ASSERT_EQ(harness_->Run("open cvcsp.so"), "0");
        requests_ = std::make_unique<TokenRequests>(ThroughHarness(*harness_));
    }
    void TearDown() override {
        if (HasFailure()) {
            std::ifstream log(install_.root() / "cvcsp.log");
            std::cerr << "The plug-in's log:\n" << std::string(std::istreambuf_iterator<char>(log), {});
        }
        harness_.reset();
        stack_.reset();
    }
    size_t PluginLogLines(const std::string& text) const {
        std::ifstream log(install_.root() / "cvcsp.log");
        size_t lines = 0;
        for (std::string line; std::getline(log, line);) lines += line.find(text) != std::string::npos ? 1 : 0;
        return lines;
    }
    bool Listed(int count) {
        return WaitFor([&] { return requests_->Tokens().count == count; });
    }

    TokenInstallation install_;
    std::unique_ptr<PcscdStack> stack_;
    std::unique_ptr<HarnessProcess> harness_;
    std::unique_ptr<TokenRequests> requests_;
};

TEST_F(CvcspPcscdTest, TheCardIsListedUnderItsReaderAndKeepsProtectedObjectsFromOthers) {
    EXPECT_EQ(harness_->Run("info cvcsp.so"), "0 ASE Card (Native mode) 52");
    stack_->InsertCard();
    ASSERT_TRUE(Listed(1));
    const ListAnswer tokens = requests_->Tokens();
    EXPECT_EQ(tokens.status, 0);
    EXPECT_EQ(tokens.names, std::vector<std::string>{kReader});

    const std::vector<uint8_t> key(64, 0x5A);
    EXPECT_EQ(requests_->Write(kReader, "Ikey", kPin, CVT_OBJ_PIN_REQUIRED, key), 0);
    EXPECT_EQ(requests_->Flags(kReader, "Ikey").word, CVT_OBJ_PIN_REQUIRED);
    EXPECT_EQ(requests_->Read(kReader, "Ikey", "").status, CVT_PIN_REQUIRED);
    EXPECT_EQ(requests_->Read(kReader, "Ikey", "87654321").status, CVT_WRONG_PIN);
    const ReadAnswer read = requests_->Read(kReader, "Ikey", kPin);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data, key);

    // Any other PC/SC program, after all that, is refused the key: the card
    // was never left verified.
    const std::vector<std::string> raw = stack_->Raw(kReader, kRawRead);
    ASSERT_EQ(raw.size(), kRawRead.size());
    EXPECT_EQ(raw.back(), "6982");

    EXPECT_EQ(requests_->Delete(kReader, "Ikey", kPin), 0);
    EXPECT_EQ(requests_->Objects(kReader).total, 0);
}

// Rewrites cut between writing the new file and deleting the old one: the
// card is pulled at the DELETE and put back with its files. The newer file
// holds the object, whether a read or a write comes next; a write after the
// cut is what is read, and a deletion leaves nothing that comes back.
TEST_F(CvcspPcscdTest, ARewriteCutBeforeTheOldFileGoesThenWrittenAndDeletedAgain) {
    const std::string files = (install_.root() / "card-files").string();
    const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const auto cutRewrite = [&](const std::string& data) {
        stack_->PullCard();
        ASSERT_TRUE(Listed(0));
        stack_->InsertCard({"--files", files, "--pull-at", "E4"});
        ASSERT_TRUE(Listed(1));
        requests_->Write(kReader, "K", "", 0, bytes(data));  // the card goes at the DELETE, whatever it answers
        ASSERT_TRUE(Listed(0));
        stack_->InsertCard({"--files", files});
        ASSERT_TRUE(Listed(1));
        EXPECT_EQ(requests_->Objects(kReader).total, 1) << "one object, however many files";
    };
    stack_->InsertCard({"--files", files});
    ASSERT_TRUE(Listed(1));
    ASSERT_EQ(requests_->Write(kReader, "K", "", 0, bytes("version-1")), 0);

    cutRewrite("version-2");
    ReadAnswer read = requests_->Read(kReader, "K", "");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data, bytes("version-2"));

    cutRewrite("version-3");
    EXPECT_EQ(requests_->Write(kReader, "K", "", 0, bytes("version-4")), 0);
    read = requests_->Read(kReader, "K", "");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data, bytes("version-4"));
    EXPECT_EQ(requests_->Delete(kReader, "K", ""), 0);
    EXPECT_EQ(requests_->Read(kReader, "K", "").status, CVT_NOT_FOUND);
    EXPECT_EQ(requests_->Objects(kReader).total, 0);
}

TEST_F(CvcspPcscdTest, APulledCardWakesTheTokenChangeEventAndOperationsAnswerSeven) {
    stack_->InsertCard();
    ASSERT_TRUE(Listed(1));
    EXPECT_EQ(requests_->Write(kReader, "K", kPin, 0, {1, 2, 3}), 0);
    HarnessProcess watcher(install_, HarnessOptions{.uid = 0,
                                                    .lockedMemoryLimit = std::nullopt,
                                                    .environment = {stack_->ClientVariable()},
                                                    .workingFolder = {},
                                                    .gui = false});
    ASSERT_EQ(watcher.Run("watch cvcsp.so"), "0");
    ASSERT_TRUE(install_.WaitForListReads(2));  // the server's list of now is taken
    stack_->PullCard();
    EXPECT_TRUE(WaitFor([&] { return std::stoi("0" + watcher.Run("pulses")) >= 1; }));
    ASSERT_TRUE(Listed(0));
    EXPECT_EQ(requests_->Flags(kReader, "K").status, CVT_NOT_INSERTED);
}

TEST_F(CvcspPcscdTest, ACardOfAnotherAtrIsNoToken) {
    stack_->InsertCard({"--atr18"});
    ASSERT_TRUE(WaitFor([&] { return stack_->Raw(kReader, {}).empty(); }));  // the card is in
    const ListAnswer tokens = requests_->Tokens();
    EXPECT_EQ(tokens.status, 0);
    EXPECT_EQ(tokens.total, 0);
}

TEST_F(CvcspPcscdTest, ASilentCardStopsOnlyItsOwnCaller) {
    stack_->InsertCard({"--silent"});
    ASSERT_TRUE(Listed(1));
    // The server waits for the card's answer, holding the card mutex.
    std::thread stuck([&] { requests_->Flags(kReader, "K"); });
    ASSERT_TRUE(WaitFor([&] { return PluginLogLines("SCardStatus") >= 2 && PluginLogLines("Error in") == 0; }));
    // Another server (other settings) gives up on the card mutex with 2.
    HarnessProcess other(install_, HarnessOptions{.uid = 0,
                                                  .lockedMemoryLimit = std::nullopt,
                                                  .environment = {stack_->ClientVariable()},
                                                  .workingFolder = {},
                                                  .gui = false});
    ASSERT_EQ(other.Run("open cvcsp.so other"), "0");
    EXPECT_EQ(TokenRequests(ThroughHarness(other)).Tokens().status, CVT_ERROR);
    EXPECT_GE(PluginLogLines("The card mutex was not free"), 1u);
    // The stuck caller waits until pcscd or the harness gives up on it.
    stack_->PullCard();
    stuck.join();
}

TEST_F(CvcspPcscdTest, WithoutPcscdTheDriverIsMissing) {
    stack_->StopPcscd();
    EXPECT_EQ(requests_->Tokens().status, CVT_NO_DRIVER);
    EXPECT_EQ(requests_->Flags(kReader, "K").status, CVT_NO_DRIVER);
}

}  // namespace
}  // namespace cv::token_test
