/*
 * Talks to the driver host's socket without devio. RawOpen connects, sends an Open frame that
 * names the device, and waits for one reply frame. RawSend writes one Control frame. RawCall sends
 * a call and then reads frames until a Completed frame arrives, and it returns that frame's
 * status.
 */
#include "tests/system/raw_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/devio/wire_protocol.h"

namespace cv::system_test {

namespace wire = devio::wire;

int RawOpen() {
    const std::string path = wire::HostSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const std::string name = "\\\\.\\cvdrv";
    const wire::OpenHeader head{uint8_t(wire::Kind::Open), uint32_t(name.size())};
    std::vector<uint8_t> body;
    // Any failure of connect, write or read closes the socket before returning -1, and the body of
    // the reply to Open is not inspected.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        !wire::WriteFrame(fd, wire::BytesOf(head), {reinterpret_cast<const uint8_t*>(name.data()), name.size()}) ||
        !wire::ReadFrame(fd, body)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool RawSend(int fd, uint32_t code, const std::vector<uint8_t>& input, uint64_t tag, uint32_t outputCapacity) {
    const wire::ControlHeader head{uint8_t(wire::Kind::Control), tag, code, 1, outputCapacity, uint32_t(input.size())};
    return wire::WriteFrame(fd, wire::BytesOf(head), input);
}

int32_t RawCall(int fd, uint32_t code, const std::vector<uint8_t>& input) {
    if (!RawSend(fd, code, input)) return -1;
    // Frames of other kinds are skipped, and the result is -1 only if the connection ends before a
    // Completed frame arrives.
    for (std::vector<uint8_t> body; wire::ReadFrame(fd, body);) {
        wire::CompletedHeader completed{};
        if (body[0] == uint8_t(wire::Kind::Completed) && wire::ReadHeader(body, completed)) {
            return completed.status;
        }
    }
    return -1;
}

}  // namespace cv::system_test
