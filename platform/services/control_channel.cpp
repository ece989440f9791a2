/*
 * Carries one control request per connection over a Unix sequenced-packet socket whose path comes
 * from the service name. The client connects, sends a ControlRequest and waits up to 30 seconds
 * for a ControlReply. The service listens non-blocking, accepts a caller and reads its uid from
 * the peer credentials, reads the request, then answers and closes. Because packets keep their
 * boundaries, a short or oversized message is told from a whole one by its size alone.
 */
#include "platform/services/control_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_paths.h"

namespace cv::svc::detail {
namespace {

// How long a caller waits for a service's handler to answer, as Windows does.
constexpr int kAnswerSeconds = 30;

bool SocketAddress(std::string_view name, sockaddr_un& address) {
    const std::string path = ControlSocketPath(name).string();
    address = {};
    address.sun_family = AF_UNIX;
    // The terminator needs a byte too, so a path as long as sun_path itself is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void SetTimeout(int fd, int option, int seconds) {
    // Failures are ignored; the socket then keeps its default blocking behaviour.
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

}  // namespace

uint32_t SendControlRequest(std::string_view name, uint32_t control, ControlReply& reply) {
    sockaddr_un address;
    if (!SocketAddress(name, address)) return win32::kFilenameExcedRange;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    SetTimeout(fd, SO_RCVTIMEO, kAnswerSeconds);
    SetTimeout(fd, SO_SNDTIMEO, kAnswerSeconds);
    uint32_t error = win32::kSuccess;
    const ControlRequest request{control};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means no socket file and ECONNREFUSED a file nobody listens on; both mean no
        // dispatcher runs.
        error = (errno == ENOENT || errno == ECONNREFUSED) ? kErrorFailedServiceControllerConnect
                                                           : Win32ErrorFromErrno(errno);
    } else if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
        error = kErrorServiceRequestTimeout;
    } else {
        ControlReply answer;
        const ssize_t n = ::recv(fd, &answer, sizeof answer, 0);
        // The reply is only written for a complete packet of the exact size.
        if (n == ssize_t(sizeof answer)) {
            reply = answer;
        } else {
            // EAGAIN or EWOULDBLOCK after the receive timeout means no answer in time; a closed
            // connection (0) or a short packet means it was dropped unanswered.
            error = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? kErrorServiceRequestTimeout
                                                                         : kErrorServiceCannotAcceptCtrl;
        }
    }
    ::close(fd);
    return error;
}

int ListenForControls(std::string_view name, uint32_t& error) {
    sockaddr_un address;
    if (!SocketAddress(name, address)) {
        error = win32::kFilenameExcedRange;
        return -1;
    }
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made makes bind fail below.
    std::filesystem::create_directories(ServiceRunDir(name), ec);
    ::unlink(address.sun_path);  // left by an instance that did not end cleanly
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The file exists only after bind, so chmod must follow it; listen allows 16 pending callers.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::chmod(address.sun_path, 0666) == 0 && ::listen(fd, 16) == 0;
    if (!ok) {
        // errno is that of the step that failed, read before close can change it.
        error = Win32ErrorFromErrno(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    error = win32::kSuccess;
    return fd;
}

int AcceptCaller(int listenFd, uid_t& uid) {
    // Accepted connections are non-blocking too, so reading a request never stalls the service.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    // A caller whose credentials cannot be read is dropped, since each control is checked against
    // its uid.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0) {
        ::close(fd);
        return -1;
    }
    uid = peer.uid;
    return fd;
}

bool ReadRequest(PendingControl& pending) {
    // With MSG_TRUNC the call returns the packet's full length even when it exceeds the buffer, so
    // an 8-byte packet returns 8 and is refused instead of read as its first 4 bytes; 0 means
    // closed, -1 nothing yet.
    return ::recv(pending.fd, &pending.request, sizeof pending.request, MSG_TRUNC | MSG_DONTWAIT) ==
           ssize_t(sizeof pending.request);
}

void AnswerControl(PendingControl& pending, const ControlReply& reply) {
    // A fresh connection's buffer takes the reply at once; nothing waits.
    ::send(pending.fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(pending.fd);
    // Marks the pending control as answered so its descriptor is not used or closed again.
    pending.fd = -1;
}

}  // namespace cv::svc::detail
