#include "rtlib/ccoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> out;
    CCoder coder;
    EXPECT_TRUE(coder.Decode(out, input));
    return out;
}

}  // namespace

TEST(CCoder, FreshModelCodesByteZeroAndTheEndCode) {
    // 00000010 is byte 0 (what the adapted model makes of the rest follows).
    const std::vector<uint8_t> zero = Decode({0x02, 0x00, 0x00});
    ASSERT_FALSE(zero.empty());
    EXPECT_EQ(zero[0], 0);
    // 000000010 is the end code 256: nothing, however much follows.
    EXPECT_EQ(Decode({0x01, 0x00, 0xFF, 0xFF}), std::vector<uint8_t>{});
}

TEST(CCoder, ShortAndEmptyStreamsDecodeToNothing) {
    EXPECT_TRUE(Decode({}).empty());
    EXPECT_TRUE(Decode({0x02}).empty());  // cut off when its only byte is loaded
    EXPECT_TRUE(Decode({0xFF}).empty());
}

TEST(CCoder, AnyBitsDecodeWithoutReadingPastTheInput) {
    // Every symbol takes at least one bit.
    std::vector<uint8_t> input(4096);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 131 + 7);
    const std::vector<uint8_t> out = Decode(input);
    EXPECT_LE(out.size(), 8 * input.size());
}

TEST(CCoder, DecodeAppendsAndResetsTheModelEachTime) {
    CCoder coder;
    std::vector<uint8_t> out{9};
    // 01000011 is node 323: byte 65 ('A') in the fresh model.
    const std::vector<uint8_t> input{0x43, 0x00, 0x00};
    ASSERT_TRUE(coder.Decode(out, input));
    const size_t once = out.size() - 1;
    ASSERT_GE(once, 1u);
    EXPECT_EQ(out[1], 'A');
    ASSERT_TRUE(coder.Decode(out, input));
    ASSERT_EQ(out.size(), 1 + 2 * once);
    EXPECT_TRUE(std::equal(out.begin() + 1, out.begin() + 1 + once, out.begin() + 1 + once));
}
