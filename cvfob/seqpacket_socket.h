#pragma once
// The sockets of token servers and their clients: AF_UNIX SOCK_SEQPACKET,
// one message per request and reply, close-on-exec, and closed in a child
// forked without exec, so no child keeps a server's address bound, its lock
// held, or a client's exchange open.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "cvfob/server_address.h"

namespace cvfob {

// A descriptor of the layer's: a socket, or a server's lock file.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd);
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Close();

private:
    int fd_ = -1;
    // In the list a forked child closes; a tracked socket gone from the list
    // was closed that way already.
    bool tracked_ = false;
};

// Who is at the other end, as the kernel reports it.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerIdentity> PeerOf(const Socket& socket);

// The listening socket of the one server at a path, and what makes it the
// one: the lock file "<path>.lock", held with flock, which the kernel lets go
// when its holder ends (and which a forked child does not keep). Whoever
// takes the lock replaces the socket a server that ended left behind; the
// backlog is where clients wait for the server.
class Listener {
public:
    Listener() = default;
    ~Listener() { Close(); }
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;

    // Becomes the server at the path. Invalid with errno kept in *error on
    // failure: EADDRINUSE while another handle or process serves there.
    static Listener Take(const std::string& path, int* error);

    bool valid() const { return socket_.valid(); }
    const Socket& socket() const { return socket_; }
    // Removes the socket's name, closes it, and then lets go of the lock.
    void Close();

private:
    std::string path_;
    Socket socket_;
    Socket lock_;
};

// The next client; invalid on failure (errno kept in *error).
Socket AcceptClient(const Socket& listening, int* error);

// How long a client waits for a server's backlog to take it.
inline constexpr int kConnectTimeoutSeconds = 5;
// Connects within kConnectTimeoutSeconds, then sends and receives with the
// time limit given.
Socket ConnectTo(const SocketAddress& address, int timeoutSeconds, int* error);

// Time limit of every later send and receive on the socket.
bool SetTimeouts(const Socket& socket, int seconds);
bool SendMessage(const Socket& socket, const void* data, size_t size);

enum class Received { kMessage, kClosed, kTooLong, kFailed };
// Receives one message of at most size bytes into buffer. kClosed: the peer
// closed without sending; kTooLong: the message did not fit and is dropped.
Received ReceiveMessage(const Socket& socket, void* buffer, size_t size, size_t* length);

}  // namespace cvfob
