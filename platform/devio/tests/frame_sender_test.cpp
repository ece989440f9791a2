#include "platform/devio/frame_sender.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/devio/frame_reader.h"
#include "platform/devio/wire_protocol.h"

namespace cv::devio::wire {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Body(size_t length, uint8_t seed) {
    std::vector<uint8_t> body(length);
    for (size_t i = 0; i < length; ++i) body[i] = uint8_t(i * 7 + seed);
    return body;
}

// Frames of several sizes, some larger than a socket's buffer: 2.5 MiB in all.
std::vector<std::vector<uint8_t>> Frames() {
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t i = 0; i < 40; ++i) frames.push_back(Body(i % 4 == 3 ? 250'000 : 25 + i * 100, i));
    return frames;
}

// How many of `sent` the peer reads, whole and in order, before its stream ends.
size_t ReadInOrder(int fd, const std::vector<std::vector<uint8_t>>& sent) {
    FrameReader frames(fd);
    ByteBuffer body;
    size_t read = 0;
    while (read < sent.size() && frames.Next(body)) {
        if (!std::equal(body.begin(), body.end(), sent[read].begin(), sent[read].end())) return read;
        ++read;
    }
    return read;
}

class FrameSenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0); }
    void TearDown() override {
        ::close(pair_[0]);
        ::close(pair_[1]);
    }
    int pair_[2] = {-1, -1};
};

// A peer that does not read holds up no sender; once it reads, every frame
// arrives whole and in order, and Finish waits until all went out.
TEST_F(FrameSenderTest, NeverWaitsForThePeerAndKeepsFramesWholeAndInOrder) {
    const auto sent = Frames();
    FrameSender sender(pair_[0], std::nullopt);
    for (const auto& body : sent) ASSERT_TRUE(sender.Send(body));
    size_t read = 0;
    std::thread peer([&] { read = ReadInOrder(pair_[1], sent); });
    sender.Finish();
    EXPECT_FALSE(sender.gaveUp());
    EXPECT_FALSE(sender.Send(sent[0])) << "finished";
    ::shutdown(pair_[0], SHUT_RDWR);
    peer.join();
    EXPECT_EQ(read, sent.size());
}

// A bounded sender whose peer leaves too much unread, or reads nothing for
// its drain time, gives up: the connection ends, and what the peer then reads
// is whole frames in order up to the end of the stream.
TEST_F(FrameSenderTest, GivesUpOnAPeerPastItsBounds) {
    struct Case {
        const char* what;
        FrameSender::Bounds bounds;
        bool refusedBySend;  // else the writer gives up once the drain time has passed
    };
    for (const Case& c : {Case{"bytes", {300'000, 1000, 60s}, true}, Case{"frames", {100'000'000, 3, 60s}, true},
                          Case{"drain time", {100'000'000, 1000, 1s}, false}}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const auto sent = Frames();
        FrameSender sender(pair[0], c.bounds);
        size_t taken = 0;
        while (taken < sent.size() && sender.Send(sent[taken])) ++taken;
        EXPECT_EQ(taken < sent.size(), c.refusedBySend) << c.what;
        for (int i = 0; i < 1000 && !sender.gaveUp(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(sender.gaveUp()) << c.what;
        EXPECT_FALSE(sender.Send(sent[0])) << c.what;
        const size_t read = ReadInOrder(pair[1], sent);
        EXPECT_GT(read, 0u) << c.what;
        EXPECT_LT(read, sent.size()) << c.what;
        sender.Finish();
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

}  // namespace
}  // namespace cv::devio::wire
