#include "platform/devio/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/devio/wire_protocol.h"

namespace cv::devio::wire {
namespace {

std::vector<uint8_t> Body(size_t length, uint8_t seed) {
    std::vector<uint8_t> body(length);
    for (size_t i = 0; i < length; ++i) body[i] = uint8_t(i * 7 + seed);
    return body;
}

TEST(FrameReaderTest, HandsOutSmallAndLargeFramesInTheOrderSent) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Small frames that arrive together, one larger than the reader's buffer,
    // and small ones after it.
    const std::vector<std::vector<uint8_t>> sent = {Body(9, 1),          Body(25, 2), Body(57, 3),
                                                    Body(300'000, 4),   Body(1, 5),  Body(65'536, 6),
                                                    Body(kMaxFrame, 7), Body(33, 8)};
    std::thread writer([&] {
        for (const auto& body : sent) ASSERT_TRUE(WriteFrame(pair[0], body));
        ::close(pair[0]);
    });
    FrameReader frames(pair[1]);
    ByteBuffer body;
    for (const auto& expected : sent) {
        ASSERT_TRUE(frames.Next(body));
        EXPECT_TRUE(std::equal(body.begin(), body.end(), expected.begin(), expected.end()));
    }
    EXPECT_FALSE(frames.Next(body)) << "the end of the stream";
    writer.join();
    ::close(pair[1]);
}

TEST(FrameReaderTest, BadLengthsAndCutFramesEndTheStream) {
    const uint32_t tooLong = kMaxFrame + 1, empty = 0, promised = 10;
    for (const uint32_t length : {tooLong, empty, promised}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(::write(pair[0], &length, sizeof(length)), ssize_t(sizeof(length)));
        ASSERT_EQ(::write(pair[0], "abc", 3), 3);
        ::close(pair[0]);
        FrameReader frames(pair[1]);
        ByteBuffer body;
        EXPECT_FALSE(frames.Next(body)) << length;
        ::close(pair[1]);
    }
}

}  // namespace
}  // namespace cv::devio::wire
