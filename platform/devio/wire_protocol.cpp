#include "platform/devio/wire_protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/state_root.h"

namespace cv::devio::wire {
namespace {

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

}  // namespace

std::filesystem::path HostSocketPath() { return cv::RunDir() / "cvdrv.sock"; }

void WidenSendBuffer(int fd) {
    constexpr int kSendBuffer = 4 << 20;
    // Root may pass the system's ceiling (net.core.wmem_max); others get up to it.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSendBuffer, sizeof(kSendBuffer)) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof(kSendBuffer));
    }
}

bool ReadFrame(int fd, std::vector<uint8_t>& body) {
    uint32_t length = 0;
    if (!ReadExactly(fd, reinterpret_cast<uint8_t*>(&length), sizeof(length)) || !FrameLengthValid(length)) {
        return false;
    }
    body.resize(length);
    return ReadExactly(fd, body.data(), length);
}

bool WriteFrame(int fd, std::span<const uint8_t> head, std::span<const uint8_t> payload) {
    const std::span<const uint8_t> parts[] = {head, payload};
    return WriteFrameParts(fd, parts);
}

bool WriteFrameParts(int fd, std::span<const std::span<const uint8_t>> body) {
    constexpr size_t kMaxParts = 8;
    if (body.size() > kMaxParts) return false;
    uint32_t length = 0;
    iovec parts[kMaxParts + 1] = {{&length, sizeof(length)}};
    for (size_t i = 0; i < body.size(); ++i) {
        parts[i + 1] = {const_cast<uint8_t*>(body[i].data()), body[i].size()};
        length += static_cast<uint32_t>(body[i].size());
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.size() + 1;
    size_t left = sizeof(length) + length;
    while (left > 0) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        left -= static_cast<size_t>(n);
        // Skip what went out and send the rest.
        size_t sent = static_cast<size_t>(n);
        while (sent > 0 && message.msg_iovlen > 0) {
            iovec& first = message.msg_iov[0];
            const size_t step = std::min(sent, first.iov_len);
            first.iov_base = static_cast<uint8_t*>(first.iov_base) + step;
            first.iov_len -= step;
            sent -= step;
            if (first.iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

}  // namespace cv::devio::wire
