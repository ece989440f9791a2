/*
 * Checks how Request lays out its buffers for each transfer method of a control code, and that
 * completion and cancellation each take effect once. ControlCode packs device type, function,
 * access and method into one 32-bit code, and the ControlCode* accessors split it again. Buffered
 * requests share one system buffer for input and output; the direct-output code keeps output in a
 * separate mapped buffer.
 */
#include "platform/kernel/request.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/control_code.h"

namespace cv::kernel {
namespace {

// 0x8000 fills the upper 16 bits and 0xAA0 shifted left by two gives 0x2A80; method and access add
// nothing, as the assertion below shows.
constexpr uint32_t kBuffered = ControlCode(0x8000, 0xAA0, kMethodBuffered, kFileAnyAccess);
constexpr uint32_t kOutDirect = 0xB37271E6;

TEST(ControlCodeTest, SplitsItsFields) {
    // The device type is the upper 16 bits of the code.
    EXPECT_EQ(ControlCodeDeviceType(0xB372F1EA), 0xB372u);
    EXPECT_EQ(ControlCodeAccess(0xB372F1EA), 3u);
    EXPECT_EQ(ControlCodeFunction(0xB372F1EA), 0xC7Au);
    EXPECT_EQ(ControlCodeMethod(0xB372F1EF), kMethodNeither);
    EXPECT_EQ(kBuffered, 0x80002A80u);
}

TEST(RequestTest, BufferedSharesOneSystemBuffer) {
    const std::vector<uint8_t> input{1, 2, 3};
    // Three input bytes and an output length of 8: the system buffer holds the input and also
    // serves as the output buffer.
    auto request = Request::DeviceControl(kBuffered, input, 8, Requester{});
    ASSERT_EQ(request->OutputBuffer(), request->SystemBuffer());
    EXPECT_EQ(request->SystemBuffer()[2], 3);
    EXPECT_EQ(request->OutputLength(), 8u);
    EXPECT_EQ(request->MappedBuffer(), nullptr);
}

TEST(RequestTest, OutDirectKeepsOutputApart) {
    auto request = Request::DeviceControl(kOutDirect, {}, 16, Requester{});
    EXPECT_EQ(request->SystemBuffer(), nullptr);  // no input: no buffer
    ASSERT_NE(request->MappedBuffer(), nullptr);
    EXPECT_EQ(request->OutputBuffer(), request->MappedBuffer());
}

TEST(RequestTest, CompletesOnceAndReturnsAtMostTheOutputLength) {
    auto request = Request::DeviceControl(kBuffered, {}, 4, Requester{});
    int completions = 0;
    request->SetCompletionRoutine([&](Request&) { ++completions; });
    // The second Complete below changes neither the completion count nor the status.
    request->Complete(STATUS_SUCCESS, 1000);  // Information larger than the buffer
    request->Complete(STATUS_UNSUCCESSFUL, 0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(request->status(), STATUS_SUCCESS);
    // The 1000 bytes claimed at completion are clipped to the 4-byte output length.
    EXPECT_EQ(request->ReturnedOutput().size(), 4u);
}

TEST(RequestTest, CancelRunsTheRoutineOnce) {
    auto request = Request::Plain(MajorFunction::Read, Requester{});
    int cancels = 0;
    request->SetCancelRoutine([&](Request&) { ++cancels; });
    request->Cancel();
    request->Cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(request->IsCancelled());
    // Once cancelled, setting a cancel routine is refused.
    EXPECT_FALSE(request->SetCancelRoutine(nullptr));
}

TEST(RequestTest, AnAdoptedFrameBecomesTheSystemBuffer) {
    // A received frame: a 5-byte header, then the input.
    const std::vector<uint8_t> frame{9, 9, 9, 9, 9, 1, 2, 3};
    // The 5 skips the header, so the input is 8 − 5 = 3 bytes, copied to the start of an 8-byte
    // system buffer whose remainder is zero.
    auto buffered = Request::DeviceControl(kBuffered, ByteBuffer(frame.begin(), frame.end()), 5, 8, Requester{});
    EXPECT_EQ(buffered->InputLength(), 3u);
    ASSERT_EQ(buffered->OutputBuffer(), buffered->SystemBuffer());
    EXPECT_EQ(std::vector<uint8_t>(buffered->SystemBuffer(), buffered->SystemBuffer() + 8),
              (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));

    auto direct = Request::DeviceControl(kOutDirect, ByteBuffer(frame.begin(), frame.end()), 5, 16, Requester{});
    EXPECT_EQ(direct->InputLength(), 3u);
    // With direct output the system buffer holds just the input, starting after the header.
    EXPECT_EQ(direct->SystemBuffer()[0], 1);
    EXPECT_EQ(direct->OutputBuffer(), direct->MappedBuffer());

    // ByteBuffer(5, 9) is five bytes of value 9: a header with no input after it.
    auto headerOnly = Request::DeviceControl(kOutDirect, ByteBuffer(5, 9), 5, 16, Requester{});
    EXPECT_EQ(headerOnly->SystemBuffer(), nullptr);  // no input: no buffer
}

}  // namespace
}  // namespace cv::kernel
