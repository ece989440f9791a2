// The state file's bytes: what is taken and what is refused, and the key
// digest that ties a chunk journal to its run.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "volume/recrypt/recrypt_state.h"

namespace cv::volume::testing {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RecryptStateTest, TheCountComesFirstLittleEndianThenTheBlock) {
    const Bytes block(1024, 0xA5);
    const Bytes bytes = EncodeRecryptState(0x01020304, block);
    ASSERT_EQ(bytes.size(), 1028u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), block);
    const auto state = ParseRecryptState(bytes, 1024, 0x01020304);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->count, 0x01020304u);
    EXPECT_EQ(state->block, block);
}

TEST(RecryptStateTest, DamagedFilesAreRefused) {
    const Bytes block(1024, 0x3C);
    struct Case {
        const char* name;
        Bytes bytes;
        size_t headerLength;
        uint64_t total;
        bool taken;
    } const cases[] = {
        {"whole, count 0", EncodeRecryptState(0, block), 1024, 2048, true},
        {"count equal to the total", EncodeRecryptState(2048, block), 1024, 2048, true},
        {"count past the total", EncodeRecryptState(2049, block), 1024, 2048, false},
        {"empty", {}, 1024, 2048, false},
        {"only the count", Bytes(4, 0), 1024, 2048, false},
        {"a block short", Bytes(1027, 0), 1024, 2048, false},
        {"a block of another header length", EncodeRecryptState(0, Bytes(1536, 1)), 1024, 2048, false},
        {"a byte too many", Bytes(1029, 0), 1024, 2048, false},
        {"an image of no sectors, count 1", EncodeRecryptState(1, block), 1024, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseRecryptState(c.bytes, c.headerLength, c.total).has_value(), c.taken) << c.name;
    }
}

TEST(RecryptStateTest, TheKeyDigestIsTheBlocksSha256Prefix) {
    const Bytes a(1024, 1), b(1024, 2);
    uint8_t full[SHA256_DIGEST_LENGTH];
    SHA256(a.data(), a.size(), full);
    const ChunkKeyDigest digest = RecryptKeyDigest(a);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), full));
    EXPECT_NE(RecryptKeyDigest(a), RecryptKeyDigest(b));
}

TEST(RecryptStateTest, TheStateFileIsNamedAfterTheImage) {
    EXPECT_EQ(RecryptStatePath("/home/u/disk.img"), "/home/u/disk.img.recrypting");
}

}  // namespace
}  // namespace cv::volume::testing
