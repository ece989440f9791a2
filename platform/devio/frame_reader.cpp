/*
 * Reads frames from the socket, each a 32-bit length in host byte order followed by that many body
 * bytes. Received bytes sit in a 64 KiB buffer between begin_ and end_. Next fills that window
 * through Buffer and copies bytes out with Take. When a body is longer than what is buffered, one
 * receive is spread over the rest of the body and the emptied buffer. Receive is the only place
 * that waits, and it honours the deadline.
 */
#include "platform/devio/frame_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/memory/locked_memory.h"

namespace cv::devio::wire {

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

FrameReader::FrameReader(int fd, uint32_t maxFrame)
    : fd_(fd), maxFrame_(std::min(maxFrame, kMaxFrame)), buffer_(kBufferSize) {}

bool FrameReader::Next(ByteBuffer& body, Deadline deadline) {
    uint32_t length = 0;
    if (!Buffer(sizeof(length), deadline)) return false;
    Take(reinterpret_cast<uint8_t*>(&length), sizeof(length));
    // The four length bytes are already consumed here, so a refused length leaves the stream with
    // no way back into step.
    if (!FrameLengthValid(length) || length > maxFrame_) return false;
    body.resize(length);
    size_t done = Take(body.data(), length);
    if (done == length) return true;
    // What is left of a large frame is received into the body directly, and
    // what follows it into the buffer (now empty) with the same call.
    begin_ = end_ = 0;
    while (done < length) {
        iovec parts[] = {{body.data() + done, length - done}, {buffer_.data(), buffer_.size()}};
        const size_t n = Receive(parts, deadline);
        if (n == 0) return false;
        const size_t into = std::min(n, length - done);
        done += into;
        end_ = n - into;
    }
    return true;
}

size_t FrameReader::Receive(std::span<iovec> parts, Deadline deadline) {
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    for (;;) {
        if (deadline != Deadline::max()) {
            // The time left is rounded up, so 0.3 ms still polls for 1 ms. With no time left, poll
            // is skipped and the call reports 0, the same as at the end of the stream.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{fd_, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return 0;
        }
        const ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

bool FrameReader::Buffer(size_t count, Deadline deadline) {
    if (end_ - begin_ >= count) return true;
    // Moves what is left to the front, so the receive has the room after it,
    // and wipes where it was.
    const size_t left = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, left);
    // Only the old bytes that the move did not overwrite are wiped: begin_ 10 with 4 bytes left
    // wipes 10..13, and begin_ 2 with 6 left wipes 6..7.
    const size_t stale = std::max(left, begin_);
    cv::mem::SecureWipe(buffer_.data() + stale, end_ - stale);
    end_ = left;
    begin_ = 0;
    while (end_ < count) {
        iovec free[] = {{buffer_.data() + end_, buffer_.size() - end_}};
        const size_t n = Receive(free, deadline);
        if (n == 0) return false;
        end_ += n;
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
