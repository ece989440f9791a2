#include "platform/devio/wire_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cv::devio::wire {
namespace {

class WireProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
};

TEST_F(WireProtocolTest, FramesRoundTrip) {
    const ControlHeader head{static_cast<uint8_t>(Kind::Control), 42, 0xB37271E6, 7, 135536, 3};
    const uint8_t input[] = {1, 2, 3};
    ASSERT_TRUE(WriteFrame(fds_[0], BytesOf(head), input));
    std::vector<uint8_t> body;
    ASSERT_TRUE(ReadFrame(fds_[1], body));
    ASSERT_EQ(body.size(), sizeof(head) + 3);
    ControlHeader read{};
    ASSERT_TRUE(ReadHeader(body, read));
    EXPECT_EQ(uint64_t{read.tag}, 42u);
    EXPECT_EQ(uint32_t{read.code}, 0xB37271E6u);
    EXPECT_EQ(uint32_t{read.outputCapacity}, 135536u);
    EXPECT_EQ(body.back(), 3);
}

TEST_F(WireProtocolTest, OversizedEmptyAndCutFramesAreRefused) {
    const uint32_t tooLong = kMaxFrame + 1;
    const uint32_t empty = 0;
    const uint32_t promised = 10;
    const std::vector<std::vector<uint8_t>> cases = {
        {reinterpret_cast<const uint8_t*>(&tooLong), reinterpret_cast<const uint8_t*>(&tooLong) + 4},
        {reinterpret_cast<const uint8_t*>(&empty), reinterpret_cast<const uint8_t*>(&empty) + 4},
        {reinterpret_cast<const uint8_t*>(&promised), reinterpret_cast<const uint8_t*>(&promised) + 4},  // then EOF
    };
    for (const auto& bytes : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(::write(pair[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(pair[0]);
        std::vector<uint8_t> body;
        EXPECT_FALSE(ReadFrame(pair[1], body));
        ::close(pair[1]);
    }
    StatusMessage status{};
    EXPECT_FALSE(ReadHeader(std::vector<uint8_t>{1, 2}, status));
}

}  // namespace
}  // namespace cv::devio::wire
