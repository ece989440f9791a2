/*
 * Tests the wire format over Unix socket pairs. A frame written by WriteFrame comes back whole
 * through ReadFrame and ReadHeader. Bad length prefixes and cut streams are refused. SplitCalls
 * accepts only Calls frames whose 2 to kMaxCallsPerFrame Control bodies fill the body exactly.
 * CallsBody and Call build bodies by hand, so each malformed case differs from a good one by a
 * single change.
 */
#include "platform/devio/wire_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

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
    // Fields in declaration order: kind, tag, code, threadId, outputCapacity, inputLength. An
    // inputLength of 3 matches the three input bytes, so the body is 29 + 3 = 32 bytes.
    const ControlHeader head{static_cast<uint8_t>(Kind::Control), 42, 0xB37271E6, 7, 135536, 3};
    const uint8_t input[] = {1, 2, 3};
    ASSERT_TRUE(WriteFrame(fds_[0], BytesOf(head), input));
    std::vector<uint8_t> body;
    ASSERT_TRUE(ReadFrame(fds_[1], body));
    ASSERT_EQ(body.size(), sizeof(head) + 3);
    ControlHeader read{};
    // EXPECT_EQ takes its arguments by reference, which a packed field cannot bind to, so each
    // field below is first copied into a plain integer.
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
    // Only a length prefix is written, in host byte order: one past kMaxFrame, zero, and 10 with
    // no body after it.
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
    // Two bytes are fewer than StatusMessage's five, so no header is read.
    EXPECT_FALSE(ReadHeader(std::vector<uint8_t>{1, 2}, status));
}

// A Calls frame's body from its parts: each a u32 length, then the bytes.
std::vector<uint8_t> CallsBody(const std::vector<std::vector<uint8_t>>& calls, uint8_t kind = uint8_t(Kind::Calls)) {
    // The first byte is the frame kind, so passing another kind builds a body that looks right but
    // is no Calls frame.
    std::vector<uint8_t> body{kind};
    for (const auto& call : calls) {
        const uint32_t length = uint32_t(call.size());
        // The length goes in host byte order, matching SplitCalls, which reads it with memcpy.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&length);
        body.insert(body.end(), bytes, bytes + sizeof(length));
        body.insert(body.end(), call.begin(), call.end());
    }
    return body;
}

std::vector<uint8_t> Call(Kind kind, size_t inputLength) {
    // Tag 1, code 2, threadId 3 and no output room; the inputLength field agrees with the input
    // bytes that follow.
    const ControlHeader head{static_cast<uint8_t>(kind), 1, 2, 3, 0, uint32_t(inputLength)};
    // The input bytes are 0x5A filler; of the whole call, only its first byte, the kind, matters
    // to SplitCalls.
    std::vector<uint8_t> call(sizeof(head) + inputLength, 0x5A);
    std::memcpy(call.data(), &head, sizeof(head));
    return call;
}

TEST(SplitCallsTest, FindsTheCallsOfAWellFormedFrameOnly) {
    // start is 29 + 4 = 33 bytes and answer is 29 + 1000 = 1029, so the span checks below can tell
    // the first call from the last.
    const auto start = Call(Kind::ControlNoPending, 4), answer = Call(Kind::ControlNoAnswer, 1000);
    const auto plain = Call(Kind::Control, 0);
    // Dropping one byte leaves the last call one byte short of its length; adding one leaves a
    // single byte after it, too few for another length.
    std::vector<uint8_t> cutShort = CallsBody({start, answer});
    cutShort.pop_back();
    std::vector<uint8_t> trailing = CallsBody({start, answer});
    trailing.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        size_t calls;  // 0: refused
    };
    // Each refused case breaks one rule of SplitCalls: too few or too many calls, a wrong kind
    // byte, a zero length, a nested Calls body whose kind is no Control kind, a length past the
    // end, or fewer than four bytes left for a length.
    const Case cases[] = {
        {"two calls", CallsBody({start, answer}), 2},
        {"as many as allowed", CallsBody({start, plain, plain, answer}), kMaxCallsPerFrame},
        {"one call", CallsBody({start}), 0},
        {"more than allowed", CallsBody({start, plain, plain, plain, answer}), 0},
        {"not a Calls frame", CallsBody({start, answer}, uint8_t(Kind::Control)), 0},
        {"a call of length 0", CallsBody({start, {}}), 0},
        {"a call that is no Control", CallsBody({start, CallsBody({start, answer})}), 0},
        {"the last call cut short", cutShort, 0},
        {"bytes after the last call", trailing, 0},
        {"a length cut short", {uint8_t(Kind::Calls), 1, 0}, 0},
        {"nothing but the kind", {uint8_t(Kind::Calls)}, 0},
    };
    for (const Case& c : cases) {
        std::array<CallSpan, kMaxCallsPerFrame> calls;
        size_t count = 0;
        // count is set even when the frame is refused, so it is checked only for accepted frames.
        EXPECT_EQ(SplitCalls(c.body, calls, count), c.calls != 0) << c.what;
        if (c.calls == 0) continue;
        ASSERT_EQ(count, c.calls) << c.what;
        // Each span is one call's body, in order; the last ends the frame.
        EXPECT_EQ(std::vector<uint8_t>(c.body.begin() + ptrdiff_t(calls[0].at),
                                       c.body.begin() + ptrdiff_t(calls[0].at + calls[0].length)),
                  start)
            << c.what;
        // The last call must end exactly at the body's end; answer is last in each accepted case,
        // so its length is 1029.
        EXPECT_EQ(calls[count - 1].at + calls[count - 1].length, c.body.size()) << c.what;
        EXPECT_EQ(calls[count - 1].length, answer.size()) << c.what;
    }
}

}  // namespace
}  // namespace cv::devio::wire
