#pragma once
// Reads frames from a stream socket with as few receive calls as it can: one
// call takes in whatever has arrived, often several small frames at once
// (completions, pending notes), and they are handed out from the buffer. The
// rest of a large frame goes straight into its body. Bytes handed out are
// wiped from the buffer, as frames may carry key material.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/byte_buffer.h"

namespace cv::devio::wire {

class FrameReader {
public:
    explicit FrameReader(int fd);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame's body; false at the end of the stream, on an error or on
    // a length outside 1 .. kMaxFrame (the stream is then out of step).
    bool Next(ByteBuffer& body);

private:
    // At least `count` bytes buffered (count <= the buffer's size).
    bool Buffer(size_t count);
    // Copies up to `count` buffered bytes to `out` and wipes them; how many.
    size_t Take(uint8_t* out, size_t count);

    const int fd_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace cv::devio::wire
