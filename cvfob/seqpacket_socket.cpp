/*
 * Wraps AF_UNIX sequenced-packet descriptors in move-only Socket owners, and builds on them the
 * server's Listener, client connects, and one-message sends and receives. Every Socket with a
 * descriptor records it in a fixed table of atomic slots. A pthread_atfork child handler,
 * installed on the first record, empties the table and closes each descriptor in the child.
 * Socket::Close then skips a descriptor no longer in the table, so it never closes a number the
 * child may have reused. System calls interrupted by a signal are repeated through RetryOnSignal.
 */
#include "cvfob/seqpacket_socket.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace cvfob {

namespace {

// The sockets this process has open, closed in a forked child: the child has
// none of the threads that serve or wait on them. A plain array, so the
// child handler reads it without a lock.
constexpr size_t kTrackedSockets = 128;
// Each slot holds fd + 1, so 0 marks a free slot while descriptor 0 can still be tracked; e.g. fd
// 7 is stored as 8.
std::atomic<int> gOpenSockets[kTrackedSockets];

void CloseInChild() {
    for (std::atomic<int>& slot : gOpenSockets) {
        const int fd = slot.exchange(0);
        if (fd > 0) {
            ::close(fd - 1);
        }
    }
}

// Claims the first free slot; false when all 128 are taken, and such a socket is then closed
// normally but kept open by a forked child.
bool Track(int fd) {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, CloseInChild); });
    for (std::atomic<int>& slot : gOpenSockets) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, fd + 1)) {
            return true;
        }
    }
    return false;
}

// False when the socket is no longer tracked: a forked child closed it already.
bool Untrack(int fd) {
    for (std::atomic<int>& slot : gOpenSockets) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0)) {
            return true;
        }
    }
    return false;
}

// Close-on-exec keeps an executed program from inheriting the descriptor; on failure the Socket
// holds -1 and *error the errno.
Socket NewSocket(int* error) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
    }
    return Socket(fd);
}

// Repeats a call that failed with EINTR; fits any call that returns a negative value on failure,
// whether int or ssize_t.
template <typename Call>
auto RetryOnSignal(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

Socket::Socket(int fd) : fd_(fd), tracked_(fd >= 0 && Track(fd)) {}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tracked_(std::exchange(other.tracked_, false)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        tracked_ = std::exchange(other.tracked_, false);
    }
    return *this;
}

// A tracked descriptor is closed only if this call removes it from the table; if a forked child's
// handler emptied the slot first, it is already closed there.
void Socket::Close() {
    if (fd_ >= 0 && (!tracked_ || Untrack(fd_))) {
        ::close(fd_);
    }
    fd_ = -1;
    tracked_ = false;
}

std::optional<PeerIdentity> PeerOf(const Socket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return PeerIdentity{credentials.pid, credentials.uid};
}

Listener::Listener(Listener&& other) noexcept
    : path_(std::exchange(other.path_, {})), socket_(std::move(other.socket_)), lock_(std::move(other.lock_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        Close();
        path_ = std::exchange(other.path_, {});
        socket_ = std::move(other.socket_);
        lock_ = std::move(other.lock_);
    }
    return *this;
}

Listener Listener::Take(const std::string& path, int* error) {
    Listener listener;
    const std::string lockPath = path + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        *error = errno;
        return Listener();
    }
    // Held as a Socket so the lock's descriptor is closed in a forked child and let go when the
    // Listener goes.
    listener.lock_ = Socket(lock);
    // Non-blocking: a second server at the same path fails at once with EWOULDBLOCK, reported as
    // EADDRINUSE, instead of waiting for the first to end.
    if (RetryOnSignal([&] { return ::flock(lock, LOCK_EX | LOCK_NB); }) != 0) {
        *error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        return Listener();
    }
    const SocketAddress address = PathAddress(path);
    listener.socket_ = NewSocket(error);
    if (!listener.socket_.valid()) {
        return Listener();
    }
    // A socket still there is one a server that ended left behind.
    ::unlink(path.c_str());
    if (::bind(listener.socket_.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        *error = errno;
        return Listener();
    }
    // Set only after bind, so an earlier failure never unlinks a name this Listener did not bind;
    // a failed listen after this unlinks its own name when the local listener is destroyed.
    listener.path_ = path;
    if (::listen(listener.socket_.fd(), SOMAXCONN) != 0) {
        *error = errno;
        return Listener();
    }
    return listener;
}

void Listener::Close() {
    // The name goes while the lock is held, so it never takes a successor's.
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        // Cleared so a second Close cannot remove a name a later server bound.
        path_.clear();
    }
    socket_.Close();
    lock_.Close();
}

Socket AcceptClient(const Socket& listening, int* error) {
    const int fd = RetryOnSignal([&] { return ::accept4(listening.fd(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0) {
        *error = errno;
    }
    return Socket(fd);
}

Socket ConnectTo(const SocketAddress& address, int timeoutSeconds, int* error) {
    Socket socket = NewSocket(error);
    if (!socket.valid()) {
        return socket;
    }
    // A full backlog makes connect wait: a server that takes no one is not
    // waited for long.
    if (!SetTimeouts(socket, kConnectTimeoutSeconds) ||
        RetryOnSignal([&] {
            return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.length);
        }) != 0 ||
        !SetTimeouts(socket, timeoutSeconds)) {
        *error = errno;
        socket.Close();
    }
    return socket;
}

bool SetTimeouts(const Socket& socket, int seconds) {
    const timeval limit{.tv_sec = seconds, .tv_usec = 0};
    return ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool SendMessage(const Socket& socket, const void* data, size_t size) {
    const ssize_t sent = RetryOnSignal([&] { return ::send(socket.fd(), data, size, MSG_NOSIGNAL); });
    // A sequenced-packet send is all or nothing; MSG_NOSIGNAL turns a closed peer into an EPIPE
    // failure rather than a SIGPIPE.
    return sent >= 0 && static_cast<size_t>(sent) == size;
}

Received ReceiveMessage(const Socket& socket, void* buffer, size_t size, size_t* length) {
    *length = 0;
    iovec part{.iov_base = buffer, .iov_len = size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // recvmsg rather than recv, so the MSG_TRUNC flag reveals a message larger than the buffer.
    const ssize_t received = RetryOnSignal([&] { return ::recvmsg(socket.fd(), &message, 0); });
    if (received < 0) {
        return Received::kFailed;
    }
    // Checked before the zero-length case; on truncation *length stays 0 and the rest of the
    // message is discarded.
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        return Received::kTooLong;
    }
    if (received == 0) {
        return Received::kClosed;
    }
    *length = static_cast<size_t>(received);
    return Received::kMessage;
}

}  // namespace cvfob
