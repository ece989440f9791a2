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
    const std::vector<std::vector<uint8_t>> sent = {Body(9, 1), Body(25, 2),     Body(57, 3),        Body(300'000, 4),
                                                    Body(1, 5), Body(65'536, 6), Body(kMaxFrame, 7), Body(33, 8)};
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

TEST(FrameReaderTest, WhatFollowsALargeFrameComesInWithItsRest) {
    // A frame larger than the reader's buffer and two small ones behind it,
    // all in the socket before the reader starts.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int room = 1 << 20;
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room)), 0);
    const std::vector<std::vector<uint8_t>> sent = {Body(131'072 + 30, 1), Body(33, 2), Body(29, 3)};
    for (const auto& body : sent) ASSERT_TRUE(WriteFrame(pair[0], body));
    FrameReader frames(pair[1]);
    ByteBuffer body;
    ASSERT_TRUE(frames.Next(body));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), sent[0].begin(), sent[0].end()));
    // The receive that took the large frame's rest took the small ones too:
    // the socket holds nothing more, and they are handed out from the buffer.
    uint8_t left = 0;
    EXPECT_EQ(::recv(pair[1], &left, 1, MSG_DONTWAIT), -1);
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (size_t i = 1; i < sent.size(); ++i) {
        ASSERT_TRUE(frames.Next(body, soon)) << i;
        EXPECT_TRUE(std::equal(body.begin(), body.end(), sent[i].begin(), sent[i].end())) << i;
    }
    ::close(pair[0]);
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

TEST(FrameReaderTest, AFrameOverTheReadersBoundOrLateForItsDeadlineEndsTheStream) {
    struct Case {
        const char* what;
        uint32_t maxFrame;
        size_t sentLength;  // bytes of a 1,000-byte frame that arrive
        bool withDeadline;
        bool accepted;
    };
    for (const Case& c :
         {Case{"within the bound", 1000, 1000, false, true}, Case{"over the bound", 999, 1000, false, false},
          Case{"whole before the deadline", kMaxFrame, 1000, true, true},
          Case{"cut short at the deadline", kMaxFrame, 400, true, false}}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const std::vector<uint8_t> frame = Body(1000, 9);
        const uint32_t length = uint32_t(frame.size());
        ASSERT_EQ(::write(pair[0], &length, sizeof(length)), ssize_t(sizeof(length)));
        ASSERT_EQ(::write(pair[0], frame.data(), c.sentLength), ssize_t(c.sentLength));
        // The sender stays connected: only the bound or the deadline ends the wait.
        FrameReader frames(pair[1], c.maxFrame);
        ByteBuffer body;
        const auto deadline = c.withDeadline ? std::chrono::steady_clock::now() + std::chrono::milliseconds(200)
                                             : FrameReader::Deadline::max();
        EXPECT_EQ(frames.Next(body, deadline), c.accepted) << c.what;
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

}  // namespace
}  // namespace cv::devio::wire
