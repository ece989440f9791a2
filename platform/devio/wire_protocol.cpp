/*
 * Moves length-prefixed frames over a stream socket. ReadFrame reads a length, checks it, then
 * reads exactly that many bytes. The writers build one scatter message of the u32 length and up to
 * eight body parts, then send its rest again and again until it is done (WriteFrameParts) or until
 * the socket would block (SendFrameNow). FrameBytesFrom copies what SendFrameNow left unsent into
 * one buffer for a caller to queue. SplitCalls checks a Calls frame's body and splits it into its
 * calls.
 */
#include "platform/devio/wire_protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/state_root.h"

namespace cv::devio::wire {
namespace {

// Loops because recv may return fewer bytes than asked for. A signal interruption retries; end of
// stream (0) or any error gives false and leaves the buffer partly filled.
bool ReadExactly(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

constexpr size_t kMaxParts = 8;

// One frame on its way out: its length and body parts as one message, and
// what of them is left after each send.
class OutgoingFrame {
public:
    OutgoingFrame() = default;
    // Copying is barred because message_.msg_iov points into this object's own parts_, so a copy
    // would send from the original's array.
    OutgoingFrame(const OutgoingFrame&) = delete;
    OutgoingFrame& operator=(const OutgoingFrame&) = delete;

    // Part 0 is the length prefix held in length_, which sums the parts' sizes starting from 0, so
    // Take is called once per object. More than kMaxParts parts gives false before anything is
    // set.
    bool Take(std::span<const std::span<const uint8_t>> body) {
        if (body.size() > kMaxParts) return false;
        parts_[0] = {&length_, sizeof(length_)};
        for (size_t i = 0; i < body.size(); ++i) {
            parts_[i + 1] = {const_cast<uint8_t*>(body[i].data()), body[i].size()};
            length_ += static_cast<uint32_t>(body[i].size());
        }
        message_.msg_iov = parts_;
        message_.msg_iovlen = body.size() + 1;
        // For example, a 29-byte head and a 3-byte payload leave 4 + 32 = 36 bytes to send.
        left_ = sizeof(length_) + length_;
        return true;
    }
    bool done() const { return left_ == 0; }
    // One send of what is left: the bytes that went out (> 0), or -1 with
    // errno set (EAGAIN with MSG_DONTWAIT when the socket takes nothing now).
    ssize_t Send(int fd, int flags) {
        ssize_t n = 0;
        do {
            // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE in the
            // process.
            n = ::sendmsg(fd, &message_, flags | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        // A send that takes nothing counts as a gone peer, so the callers' loops cannot spin.
        if (n == 0) errno = EPIPE;
        if (n <= 0) return -1;
        left_ -= static_cast<size_t>(n);
        // Skip what went out; the rest goes next time.
        size_t sent = static_cast<size_t>(n);
        // Walks the iovecs from the front. With parts of 4, 29 and 3 bytes and n = 10, the length
        // part is dropped and the head's part starts 6 bytes in, with 23 left. Zero-length parts
        // met while bytes remain are dropped as well.
        while (sent > 0 && message_.msg_iovlen > 0) {
            iovec& first = message_.msg_iov[0];
            const size_t step = std::min(sent, first.iov_len);
            first.iov_base = static_cast<uint8_t*>(first.iov_base) + step;
            first.iov_len -= step;
            sent -= step;
            if (first.iov_len == 0) {
                ++message_.msg_iov;
                --message_.msg_iovlen;
            }
        }
        return n;
    }

private:
    uint32_t length_ = 0;
    iovec parts_[kMaxParts + 1] = {};
    msghdr message_{};
    size_t left_ = 0;
};

}  // namespace

std::filesystem::path HostSocketPath() { return cv::RunDir() / "cvdrv.sock"; }

bool SplitCalls(std::span<const uint8_t> body, std::array<CallSpan, kMaxCallsPerFrame>& calls, size_t& count) {
    count = 0;
    // Byte 0 is the frame kind; the calls start at offset 1.
    if (body.empty() || body[0] != static_cast<uint8_t>(Kind::Calls)) return false;
    // count rises once per call. Each step keeps at within the body, so the loop ends only when at
    // lands exactly on the body's end.
    for (size_t at = 1; at < body.size(); ++count) {
        uint32_t length = 0;
        // The capacity check comes before reading another length, so a fifth call refuses the
        // frame. body.size() - at cannot underflow here because at < body.size().
        if (count == calls.size() || body.size() - at < sizeof(length)) return false;
        std::memcpy(&length, body.data() + at, sizeof(length));
        at += sizeof(length);
        // Comparing against the remaining bytes, rather than computing at + length, avoids
        // overflow. With length above 0 and in range, body[at] is the call's kind byte.
        if (length == 0 || length > body.size() - at || !IsControl(body[at])) return false;
        calls[count] = {at, length};
        at += length;
    }
    // A single call is refused even when it is well formed.
    return count >= 2;
}

void WidenSendBuffer(int fd) {
    // 4 MiB gives room for several 128 KiB transfer frames. A failing fallback is ignored, and the
    // socket keeps the buffer it had.
    constexpr int kSendBuffer = 4 << 20;
    // Root may pass the system's ceiling (net.core.wmem_max); others get up to it.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSendBuffer, sizeof(kSendBuffer)) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof(kSendBuffer));
    }
}

bool ReadFrame(int fd, std::vector<uint8_t>& body) {
    uint32_t length = 0;
    // The length is checked before any allocation, so a bad peer can make body at most kMaxFrame
    // bytes; a length of 0 is refused too.
    if (!ReadExactly(fd, reinterpret_cast<uint8_t*>(&length), sizeof(length)) || !FrameLengthValid(length)) {
        return false;
    }
    body.resize(length);
    // On a cut stream, body keeps its new size with only part of it filled.
    return ReadExactly(fd, body.data(), length);
}

bool WriteFrame(int fd, std::span<const uint8_t> head, std::span<const uint8_t> payload) {
    // An empty payload still makes a part of zero bytes, which both sendmsg and the skip loop
    // allow.
    const std::span<const uint8_t> parts[] = {head, payload};
    return WriteFrameParts(fd, parts);
}

bool WriteFrameParts(int fd, std::span<const std::span<const uint8_t>> body) {
    OutgoingFrame frame;
    if (!frame.Take(body)) return false;
    while (!frame.done()) {
        // Blocking sends: this waits for as long as the peer leaves the socket full.
        if (frame.Send(fd, 0) < 0) return false;
    }
    return true;
}

ssize_t SendFrameNow(int fd, std::span<const std::span<const uint8_t>> body) {
    OutgoingFrame frame;
    // Too many parts gives -1, the same result as a gone peer.
    if (!frame.Take(body)) return -1;
    size_t sent = 0;
    while (!frame.done()) {
        const ssize_t n = frame.Send(fd, MSG_DONTWAIT);
        // Would-block ends the attempt with what went out so far, which may be 0; the caller then
        // queues FrameBytesFrom(body, sent). For example, a 250,000-byte body of which 212,000
        // bytes went out leaves 250,004 - 212,000 = 38,004 bytes.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ssize_t(sent) : -1;
        sent += size_t(n);
    }
    return ssize_t(sent);
}

ByteBuffer FrameBytesFrom(std::span<const std::span<const uint8_t>> body, size_t offset) {
    uint32_t length = 0;
    // Rebuilds the same length prefix OutgoingFrame sends, so these bytes continue the stream
    // exactly where the send stopped.
    for (const auto& part : body) length += static_cast<uint32_t>(part.size());
    ByteBuffer bytes;
    // Reserves the total minus offset, or nothing when offset covers the whole frame.
    bytes.reserve(sizeof(length) + length - std::min<size_t>(offset, sizeof(length) + length));
    const auto append = [&](std::span<const uint8_t> part) {
        // offset is used up across the parts in turn. With offset 6 and a 29-byte head, the 4-byte
        // length is skipped whole and then 2 bytes of the head; the other 27 bytes and all later
        // parts are copied.
        const size_t skipped = std::min(offset, part.size());
        bytes.insert(bytes.end(), part.begin() + ptrdiff_t(skipped), part.end());
        offset -= skipped;
    };
    append({reinterpret_cast<const uint8_t*>(&length), sizeof(length)});
    for (const auto& part : body) append(part);
    return bytes;
}

}  // namespace cv::devio::wire
