// A key object on a SoftHSM2 token through the generic PKCS #11 plug-in and
// the token layer's server: one process serves and writes, another reads,
// lists and deletes, and the module itself shows what is stored.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/tokens/pkcs11_fixture.h"
#include "tests/tokens/raw_client.h"

namespace cv::token_test {
namespace {

// Seeds a fresh mt19937 from std::random_device on every call and keeps the low 8 bits of each
// 32-bit draw for 64 bytes, so each run stores a different key and the read-back comparison cannot
// pass on a fixed pattern.
std::vector<uint8_t> RandomKey() {
    std::mt19937 random(std::random_device{}());
    std::vector<uint8_t> key(64);
    for (uint8_t& byte : key) byte = uint8_t(random());
    return key;
}

TEST_F(Pkcs11Test, AKeyWrittenByOneProcessIsReadListedAndDeletedByAnother) {
    const std::string serial = softhsm_->CreateToken("end to end");
    ASSERT_FALSE(serial.empty());
    const auto a = Serve();
    HarnessProcess b(install_);
    // Process b opens the generic plug-in itself with the shim's settings, so its requests go
    // through its own harness rather than through process a.
    ASSERT_EQ(b.Run("openhex pkcs11.so " + Hex(ShimControl::Settings())), "0");
    const TokenRequests fromA(ThroughHarness(*a)), fromB(ThroughHarness(b));

    const ListAnswer tokens = fromA.Tokens();
    ASSERT_EQ(tokens.status, 0);
    ASSERT_EQ(tokens.count, 1);
    EXPECT_EQ(tokens.total, 1);
    ASSERT_EQ(tokens.names, std::vector<std::string>{serial});
    EXPECT_TRUE(std::regex_match(serial, std::regex("[0-9a-f]{16}"))) << serial;

    const std::vector<uint8_t> key = RandomKey();
    ASSERT_EQ(fromA.Write(serial, "Ikey1", kUserPin, 1, key), 0);
    // The byte counts include the terminating NUL: "CVObjects" is 9 characters plus NUL for 10
    // bytes, and "Ikey1" is 5 plus NUL for 6. The data object is expected private because bit 0 of
    // the written flags word 1 is set.
    const RawObject data{BytesOf(std::string("CVObjects", 10)), BytesOf(std::string("Ikey1", 6)), true, true, key};
    const RawObject flags{
        BytesOf(std::string("CVFlags", 8)), BytesOf(std::string("Ikey1", 6)), false, true, {1, 0, 0, 0}};
    // Logged in with the user PIN the module shows both objects, flags object first; the second
    // call, without a PIN, sees only the public flags object.
    EXPECT_EQ(softhsm_->Objects(serial, kUserPin), (std::vector<RawObject>{flags, data}));
    EXPECT_EQ(softhsm_->Objects(serial), std::vector<RawObject>{flags}) << "the data is private";

    const ReadAnswer read = fromB.Read(serial, "Ikey1", kUserPin);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.size, 64);
    EXPECT_EQ(read.data, key);
    const WordAnswer flagWord = fromB.Flags(serial, "Ikey1");
    EXPECT_EQ(flagWord.status, 0);
    EXPECT_EQ(flagWord.word, 1u);
    // An empty PIN is refused as missing and a wrong one as wrong, each before any data comes
    // back.
    EXPECT_EQ(fromB.Read(serial, "Ikey1", "").status, CVT_PIN_REQUIRED);
    EXPECT_EQ(fromB.Read(serial, "Ikey1", "9999").status, CVT_WRONG_PIN);

    const ListAnswer objects = fromB.Objects(serial);
    EXPECT_EQ(objects.status, 0);
    EXPECT_EQ(objects.names, std::vector<std::string>{"Ikey1"});
    EXPECT_EQ(fromB.Delete(serial, "Ikey1", kUserPin), 0);
    // The delete removes both objects of the pair, so even a logged-in view of the token is empty.
    EXPECT_TRUE(softhsm_->Objects(serial, kUserPin).empty());
    EXPECT_EQ(fromB.Objects(serial).total, 0);
    EXPECT_EQ(fromB.Read(serial, "Ikey1", kUserPin).status, CVT_NOT_FOUND);
}

}  // namespace
}  // namespace cv::token_test
