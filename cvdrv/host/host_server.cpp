/*
 * Accepts clients on a local socket for the driver host and serves each one as a HostConnection on
 * a detached thread, until a stop signal or stop request ends Run. Connections are tracked only by
 * weak references with a user flag. The counts serving_ and servingUsers_ are kept under lock_; a
 * serving thread lowers them when it ends and wakes changed_, which DisconnectUsers and
 * DisconnectAll wait on. Construct first, then Listen and Run; DisconnectAll, which the destructor
 * also runs, closes the socket and waits for every connection to end.
 */
#include "cvdrv/host/host_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cvdrv/host/host_connection.h"
#include "cvdrv/host/peer_identity.h"
#include "cvdrv/host/user_runtime_folder.h"
#include "platform/devio/wire_protocol.h"

namespace cvdrv::host {

HostServer::HostServer(cv::kernel::DriverObject& driver) : driver_(driver) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked here, before any other thread exists, so every thread inherits it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a socket whose client has gone then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

HostServer::~HostServer() {
    DisconnectAll();
    for (int fd : {listenFd_, stopFd_, signalFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool HostServer::Listen(std::string& error) {
    socketPath_ = cv::devio::wire::HostSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the memcpy below copies, so a path
    // exactly its size is refused.
    if (socketPath_.size() >= sizeof(address.sun_path)) {
        error = "socket path too long: " + socketPath_;
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socketPath_.c_str());  // left by a host that died; we hold the instance lock
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(listenFd_, 64) != 0) {
        error = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
        return false;
    }
    // Binding can succeed while the constructor's signal or event descriptor failed; Listen then
    // returns false and leaves error unchanged.
    return signalFd_ >= 0 && stopFd_ >= 0;
}

void HostServer::Run() {
    for (;;) {
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        // Waits with no timeout. An interrupted poll is retried; any other failure ends Run as a
        // stop would.
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop in the same wakeup as a new client wins, and that client is not accepted.
        if ((fds[1].revents | fds[2].revents) != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            Accept();
        }
    }
}

void HostServer::RequestStop() {
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof(one)) < 0) {
        // Already signalled.
    }
}

void HostServer::Accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    cv::kernel::Requester peer;
    // A client whose identity cannot be read, or whose uid is over UserLimits, is closed before
    // any state is kept for it.
    if (!ReadPeerIdentity(fd, peer) || !limits_.AdmitConnection(peer.uid)) {
        ::close(fd);
        return;
    }
    // Before the connection is served: the client's programs find their
    // run folder once they have reached the host.
    if (std::string why; !MakeUserRuntimeFolder(peer.uid, peer.gid, why) && refusedFolders_.insert(peer.uid).second) {
        std::fprintf(stderr, "cvdrv: the runtime folder of uid %u is not made: %s\n", peer.uid, why.c_str());
    }
    std::unique_lock held(lock_);
    // The mount service's transfers need room; a user's calls answer at most
    // 64 KiB, and what a user leaves unread stays small.
    const bool user = !peer.IsLocalSystem();
    if (!user) cv::devio::wire::WidenSendBuffer(fd);
    auto connection = std::make_shared<HostConnection>(fd, peer, driver_, limits_, [this] { RequestStop(); });
    // Entries whose connection has ended are dropped at each accept, so the list grows only with
    // live connections.
    std::erase_if(connections_, [](const Served& served) { return served.connection.expired(); });
    connections_.push_back({connection, user});
    ++serving_;
    servingUsers_ += user;
    // The thread drops its reference before it releases the uid's connection slot, and it lowers
    // the counts and wakes waiters last, under lock_.
    std::thread([this, connection, user, uid = peer.uid]() mutable {
        connection->Serve();
        connection.reset();
        limits_.ReleaseConnection(uid);
        std::lock_guard done(lock_);
        --serving_;
        servingUsers_ -= user;
        changed_.notify_all();
    }).detach();
}

void HostServer::DisconnectUsers(std::chrono::seconds bound) {
    std::unique_lock held(lock_);
    for (auto& served : connections_) {
        if (auto connection = served.connection.lock(); connection && served.user) {
            connection->Disconnect();
        }
    }
    // Gives up after `bound`; user connections may still be serving when it returns.
    changed_.wait_for(held, bound, [this] { return servingUsers_ == 0; });
}

void HostServer::DisconnectAll() {
    // Setting listenFd_ to -1 makes a second call, such as the destructor's after an explicit one,
    // skip the close and unlink.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
    }
    std::unique_lock held(lock_);
    for (auto& served : connections_) {
        if (auto connection = served.connection.lock()) {
            connection->Disconnect();
        }
    }
    // Has no bound: it also waits for root's connections to end.
    changed_.wait(held, [this] { return serving_ == 0; });
}

}  // namespace cvdrv::host
