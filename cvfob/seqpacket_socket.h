#pragma once
// The sockets of token servers and their clients: AF_UNIX SOCK_SEQPACKET,
// one message per request and reply, close-on-exec, and closed in a child
// forked without exec, so no child keeps a server's address bound or a
// client's exchange open.
#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "cvfob/server_address.h"

namespace cvfob {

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

// Binds the address and listens; the backlog is where clients wait for the
// server. An invalid socket with errno kept in *error on failure (EADDRINUSE:
// another process holds the address).
Socket BindAndListen(const SocketAddress& address, int* error);
// The next client; invalid on failure (errno kept in *error).
Socket AcceptClient(const Socket& listening, int* error);
// Connects, sending and receiving with the time limit from now on.
Socket ConnectTo(const SocketAddress& address, int timeoutSeconds, int* error);

// Time limit of every later send and receive on the socket.
bool SetTimeouts(const Socket& socket, int seconds);
bool SendMessage(const Socket& socket, const void* data, size_t size);

enum class Received { kMessage, kClosed, kTooLong, kFailed };
// Receives one message of at most size bytes into buffer. kClosed: the peer
// closed without sending; kTooLong: the message did not fit and is dropped.
Received ReceiveMessage(const Socket& socket, void* buffer, size_t size, size_t* length);

}  // namespace cvfob
