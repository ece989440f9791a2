/*
 * Serves one-record requests on a Unix SOCK_SEQPACKET socket inside Qt's event loop. Listen binds
 * the socket and hooks a notifier to Accept. Accept admits peers of the same uid or root, up to a
 * limit, and hooks each connection to Serve. Serve reads one record, passes it to handler_, sends
 * back the encoded reply, and calls Drop on any fault. The map from fd to notifier is the state
 * these methods share. SendHubMessage is the client side: one request and one reply per
 * connection.
 */
#include "cvhub/startup/hub_messages.h"

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include "platform/base/hub_socket.h"
#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr size_t kRecordSize = sizeof(HubMessageRecord);

CLogger& Log() { return volume::ProgramLogger(); }

// Each field is converted to little-endian before copying, so the byte order on the wire does not
// depend on the host.
void Encode(const HubMessageRecord& record, uint8_t* bytes) {
    const uint32_t words[3] = {htole32(record.message), htole32(record.wParam), htole32(record.lParam)};
    std::memcpy(bytes, words, kRecordSize);
}

HubMessageRecord Decode(const uint8_t* bytes) {
    uint32_t words[3];
    std::memcpy(words, bytes, kRecordSize);
    return {le32toh(words[0]), le32toh(words[1]), le32toh(words[2])};
}

// sun_path needs room for the terminating zero, so a path of exactly sizeof(sun_path) bytes is
// refused.
bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

uid_t PeerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // On failure this returns uid_t(-1), which is not root, so the peer is refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return static_cast<uid_t>(-1);
    return credentials.uid;
}

}  // namespace

std::filesystem::path HubSocketPath() {
    // Made and checked first: the program listens only in a folder of its own.
    const std::filesystem::path folder = UserRunFolder();
    // UserRunFolder is called first so the folder is made and checked; an empty result makes
    // Listen log and return false.
    return folder.empty() ? folder : HubSocketOf(::geteuid());
}

bool IsTrustedPeer(uid_t peerUid, uid_t ownUid) { return peerUid == ownUid || peerUid == 0; }

HubMessageServer::HubMessageServer(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

// The socket file is unlinked only when a listener was set up, which happens only after Listen
// succeeded.
HubMessageServer::~HubMessageServer() {
    for (const auto& [fd, notifier] : connections_) ::close(fd);
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool HubMessageServer::Listen(const std::filesystem::path& path) {
    if (path.empty()) {
        CV_LOG(Log(), "No private run folder for the message socket (error %u)\n", GetLastError());
        return false;
    }
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        CV_LOG(Log(), "The message socket path %s is too long\n", path.c_str());
        return false;
    }
    // The non-blocking flags mean accept and recv never stall the GUI thread.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        CV_LOG(Log(), "Cannot create the message socket: %s\n", std::strerror(errno));
        return false;
    }
    // Only the first instance listens: a socket still there is a dead one's.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        CV_LOG(Log(), "Cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    listener_ = fd;
    path_ = path;
    // The notifier is a child of this object, so it is deleted with it.
    listenerNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listenerNotifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
    return true;
}

void HubMessageServer::Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // An activation with no pending connection simply returns here.
    if (fd < 0) return;
    const uid_t peer = PeerUid(fd);
    if (!IsTrustedPeer(peer, ::geteuid())) {
        CV_LOG(Log(), "Message connection of uid %d refused\n", static_cast<int>(peer));
        ::close(fd);
        return;
    }
    if (connections_.size() >= kMaxConnections) {
        CV_LOG(Log(), "Message connection refused: %zu connections are open\n", connections_.size());
        ::close(fd);
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connections_[fd] = notifier;
    // The fd is captured by value, and Serve looks it up in the map again, so a dropped
    // connection's late signal is ignored.
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { Serve(fd); });
}

void HubMessageServer::Serve(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    QSocketNotifier* notifier = found->second;
    // The buffer is one byte larger than a record, so a longer record reads as more than
    // kRecordSize and is refused instead of being taken as valid.
    uint8_t bytes[kRecordSize + 1];
    const ssize_t length = ::recv(fd, bytes, sizeof bytes, MSG_TRUNC | MSG_DONTWAIT);
    // EAGAIN or EINTR means there was nothing to read yet. A length of 0 means the peer closed the
    // connection.
    if (length < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (length <= 0) {
        Drop(fd);
        return;
    }
    if (static_cast<size_t>(length) != kRecordSize) {
        CV_LOG(Log(), "Message of %zd bytes refused, closing its connection\n", length);
        Drop(fd);
        return;
    }
    // The handler may run a dialog of its own: no second record meanwhile.
    notifier->setEnabled(false);
    const HubMessageRecord reply = handler_(Decode(bytes));
    // The connection is looked up again after the handler returns. If it is gone, no reply is sent
    // and its deleted notifier is not touched.
    if (connections_.count(fd) == 0) return;
    uint8_t answer[kRecordSize];
    Encode(reply, answer);
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE. A short send drops
    // the connection.
    if (::send(fd, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof answer)) {
        Drop(fd);
        return;
    }
    // The notifier is re-enabled only after the reply is sent, which keeps each connection to one
    // record at a time.
    notifier->setEnabled(true);
}

void HubMessageServer::Drop(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    found->second->setEnabled(false);
    found->second->deleteLater();  // it may be the one whose signal runs now
    // The entry is erased before close, so an fd number reused by a later accept never meets a
    // stale entry.
    connections_.erase(found);
    ::close(fd);
}

// A blocking client: it connects, checks the peer's uid, sends, polls for the reply and demands
// exactly one record back.
bool SendHubMessage(const HubMessageRecord& request, HubMessageRecord* reply, int timeoutMs,
                    const std::filesystem::path& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              IsTrustedPeer(PeerUid(fd), ::geteuid());
    uint8_t bytes[kRecordSize + 1];
    if (ok) {
        Encode(request, bytes);
        ok = ::send(fd, bytes, kRecordSize, MSG_NOSIGNAL) == static_cast<ssize_t>(kRecordSize);
    }
    if (ok) {
        pollfd wait{fd, POLLIN, 0};
        int ready = -1;
        do {
            ready = ::poll(&wait, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        ok = ready == 1 && ::recv(fd, bytes, sizeof bytes, MSG_TRUNC) == static_cast<ssize_t>(kRecordSize);
    }
    ::close(fd);
    // The reply is written only on success, and a null reply pointer is allowed.
    if (ok && reply != nullptr) *reply = Decode(bytes);
    return ok;
}

}  // namespace cv::hub
