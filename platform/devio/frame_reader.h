#pragma once
// Reads frames from a stream socket with as few receive calls as it can: one
// call takes in whatever has arrived, often several small frames at once
// (completions, pending notes), and they are handed out from the buffer. The
// rest of a large frame goes straight into its body, and what follows it into
// the buffer with the same call. Bytes handed out are
// wiped from the buffer, and the buffer stays out of core dumps, as frames
// may carry key material.
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/byte_buffer.h"
#include "platform/devio/wire_protocol.h"
#include "platform/memory/undumped_memory.h"

namespace cv::devio::wire {

class FrameReader {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Frames longer than `maxFrame` (at most kMaxFrame) put the stream out of step.
    explicit FrameReader(int fd, uint32_t maxFrame = kMaxFrame);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame's body; false at the end of the stream, on an error, on
    // a length outside 1 .. maxFrame (the stream is then out of step), or
    // when the whole frame has not arrived by `deadline`.
    bool Next(ByteBuffer& body, Deadline deadline = Deadline::max());

private:
    // At least `count` bytes buffered (count <= the buffer's size).
    bool Buffer(size_t count, Deadline deadline);
    // Copies up to `count` buffered bytes to `out` and wipes them; how many.
    size_t Take(uint8_t* out, size_t count);
    // Receives into `parts`, in turn: how many bytes, or 0 at the end of the
    // stream, on an error or past the deadline.
    size_t Receive(std::span<iovec> parts, Deadline deadline);

    const int fd_;
    const uint32_t maxFrame_;
    cv::mem::UndumpedBuffer buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace cv::devio::wire
