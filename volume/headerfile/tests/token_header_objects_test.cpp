// Header objects on the configured token device, over a stand-in token
// layer: a backup goes to an "H" object and comes back byte for byte, and
// no token, two tokens, a failed write or an object of no backup size give
// nothing.
#include "volume/headerfile/token_header_objects.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/user_root.h"
#include "tests/support/token_stand_in.h"
#include "volume/settings/key_path_settings.h"

namespace cv::volume {
namespace {

using Bytes = std::vector<uint8_t>;

// A fixed pattern, i * 7 + 3 modulo 256 (byte 0 is 3, byte 1 is 10), so two calls of the same size
// compare equal.
Bytes Block(size_t size) {
    Bytes block(size);
    for (size_t i = 0; i < size; ++i) block[i] = uint8_t(i * 7 + 3);
    return block;
}

class TokenHeaderObjectsTest : public testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        CvtDeviceInfo device{};
        std::strcpy(device.fileName, "pkcs11.so");
        // Points the configured token device at a module file name; SetKeyPathSettings must return
        // 0 for the tests to run.
        ASSERT_EQ(SetKeyPathSettings(&device, "", 0), 0u);
    }
    testing::TokenStandIn tokens_;
    TokenHeaderObjects store_{nullptr};
};

TEST_F(TokenHeaderObjectsTest, ABackupGoesToItsObjectAndComesBack) {
    // An unrelated "Ikey" object is also on the token. The name list must drop it and strip the
    // "H" prefix, so "Hoffice" lists as "office".
    tokens_.state().objects["Ikey"] = Bytes(64, 1);
    const Bytes block = Block(1024);
    ASSERT_TRUE(WriteHeaderObject(store_, "office", block));
    EXPECT_EQ(tokens_.state().objects.at("Hoffice"), block);
    EXPECT_TRUE(store_.Exists("Hoffice"));
    EXPECT_FALSE(store_.Exists("Hother"));
    std::vector<std::string> names;
    ASSERT_TRUE(store_.List(names));
    EXPECT_EQ(HeaderObjectUserNames(names), std::vector<std::string>{"office"});
    Bytes read;
    ASSERT_TRUE(ReadHeaderObject(store_, "office", read));
    EXPECT_EQ(read, block);
    // Each call opens the device, so the count of opens must equal the count of closes.
    EXPECT_EQ(tokens_.state().opened, tokens_.state().closed) << "every call closes the device";
}

TEST_F(TokenHeaderObjectsTest, NothingIsReadOrWrittenWithoutExactlyOneToken) {
    tokens_.state().objects["Hoffice"] = Block(512);
    // The two rows are no token and two tokens.
    for (const std::vector<std::string>& present : {std::vector<std::string>{}, {"Token 1", "Token 2"}}) {
        SCOPED_TRACE(present.size());
        tokens_.state().tokens = present;
        // The buffer starts non-empty, so the test can see that a failed read clears it.
        Bytes read{1};
        EXPECT_FALSE(ReadHeaderObject(store_, "office", read));
        EXPECT_TRUE(read.empty());
        EXPECT_FALSE(WriteHeaderObject(store_, "office", Block(1024)));
        EXPECT_FALSE(store_.Exists("Hoffice"));
        std::vector<std::string> names;
        EXPECT_FALSE(store_.List(names));
    }
    // No write reached the token, and the 512-byte object planted before the loop is unchanged.
    EXPECT_EQ(tokens_.state().writes, 0);
    EXPECT_EQ(tokens_.state().objects.at("Hoffice"), Block(512));
}

TEST_F(TokenHeaderObjectsTest, ObjectsOfNoBackupSizeAndFailedWritesGiveNothing) {
    // None of these sizes is a backup size: 0, 100 and 1000 are not accepted block lengths, 8704
    // is past the largest, and 1 MiB is far past it.
    for (const size_t size : {size_t(0), size_t(100), size_t(1000), size_t(8704), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        tokens_.state().objects["Hodd"] = Block(size);
        Bytes read;
        EXPECT_FALSE(ReadHeaderObject(store_, "odd", read));
        EXPECT_TRUE(read.empty());
    }
    // With the token refusing writes, the write fails and no object is made.
    tokens_.state().writable = false;
    EXPECT_FALSE(WriteHeaderObject(store_, "office", Block(512)));
    EXPECT_FALSE(tokens_.state().objects.contains("Hoffice"));
}

// The wizards add no message of their own for a token: its layer must show
// what failed, except when it is only asked whether an object exists.
TEST_F(TokenHeaderObjectsTest, TheTokenLayerReportsFailuresButNotTheExistenceQuestion) {
    const auto shows = [](uint32_t flags) { return (flags & CVFOB_OP_SHOW_ERROR) != 0; };
    tokens_.state().writable = false;
    EXPECT_FALSE(WriteHeaderObject(store_, "office", Block(512)));
    EXPECT_TRUE(shows(tokens_.state().openFlags));
    EXPECT_TRUE(shows(tokens_.state().writeFlags));
    // The write call's flags carry no confirmation request.
    EXPECT_EQ(tokens_.state().writeFlags & CVFOB_OP_CONFIRM, 0u) << "the wizard has asked before replacing";
    // The object-flags argument the store passes with each write is 0.
    EXPECT_EQ(tokens_.state().writeObjectFlags, 0u);

    Bytes read;
    EXPECT_FALSE(ReadHeaderObject(store_, "missing", read));
    EXPECT_TRUE(shows(tokens_.state().openFlags));

    // With no token, Exists fails, and the open it made was asked without CVFOB_OP_SHOW_ERROR.
    tokens_.state().tokens.clear();
    EXPECT_FALSE(store_.Exists("Hoffice"));
    EXPECT_FALSE(shows(tokens_.state().openFlags)) << "no token is no error box while asking";
}

}  // namespace
}  // namespace cv::volume
