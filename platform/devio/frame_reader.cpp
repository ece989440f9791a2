#include "platform/devio/frame_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/devio/wire_protocol.h"
#include "platform/memory/locked_memory.h"

namespace cv::devio::wire {

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

FrameReader::FrameReader(int fd) : fd_(fd), buffer_(kBufferSize) {}

FrameReader::~FrameReader() { cv::mem::SecureWipe(buffer_.data(), buffer_.size()); }

bool FrameReader::Next(ByteBuffer& body) {
    uint32_t length = 0;
    if (!Buffer(sizeof(length))) return false;
    Take(reinterpret_cast<uint8_t*>(&length), sizeof(length));
    if (!FrameLengthValid(length)) return false;
    body.resize(length);
    size_t done = Take(body.data(), length);
    while (done < length) {
        // What is left of a large frame is received into the body directly.
        const ssize_t n = ::recv(fd_, body.data() + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FrameReader::Buffer(size_t count) {
    if (end_ - begin_ >= count) return true;
    // Moves what is left to the front, so the receive has the room after it,
    // and wipes where it was.
    const size_t left = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, left);
    const size_t stale = std::max(left, begin_);
    cv::mem::SecureWipe(buffer_.data() + stale, end_ - stale);
    end_ = left;
    begin_ = 0;
    while (end_ < count) {
        const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        end_ += static_cast<size_t>(n);
    }
    return true;
}

size_t FrameReader::Take(uint8_t* out, size_t count) {
    const size_t taken = std::min(count, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, taken);
    cv::mem::SecureWipe(buffer_.data() + begin_, taken);
    begin_ += taken;
    return taken;
}

}  // namespace cv::devio::wire
