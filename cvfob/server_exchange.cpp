#include "cvfob/server_exchange.h"

#include <unistd.h>

#include <cerrno>

#include "cvfob/seqpacket_socket.h"
#include "cvfob/token_logger.h"
#include "platform/base/last_error.h"

namespace cvfob {

namespace {

// Whether a connect or send failed because no server (or no server's end of
// the connection) is there any more.
// ENOENT: the server removed its name as it ended.
bool ServerEnded(int error) {
    return error == EPIPE || error == ECONNRESET || error == ECONNREFUSED || error == ENOENT;
}

}  // namespace

Exchange ExchangeWithServer(const std::string& serverName, const void* request, size_t requestLength, void* reply,
                            size_t replySize, size_t* bytesRead) {
    *bytesRead = 0;
    int error = 0;
    Socket socket = ConnectTo(PathAddress(serverName), kReplyTimeoutSeconds, &error);
    if (!socket.valid()) {
        if (error == EAGAIN || error == EWOULDBLOCK) {
            CVFOB_LOG("The server at '%s' takes no connection within %d s\n", serverName.c_str(),
                      kConnectTimeoutSeconds);
        }
        errno = error;
        return ServerEnded(error) ? Exchange::kServerGone : Exchange::kNotSent;
    }
    // Only this user (and root) may bind in the user's folder; a server of
    // another user would receive PINs and keys all the same.
    const std::optional<PeerIdentity> peer = PeerOf(socket);
    if (!peer || peer->uid != ::geteuid()) {
        CVFOB_LOG("Server of '%s' is not run by this user (uid %d): nothing sent\n", serverName.c_str(),
                  peer ? static_cast<int>(peer->uid) : -1);
        errno = EACCES;
        return Exchange::kNotSent;
    }
    if (!SendMessage(socket, request, requestLength)) {
        return ServerEnded(errno) ? Exchange::kServerGone : Exchange::kNotSent;
    }
    const Received received = ReceiveMessage(socket, reply, replySize, bytesRead);
    error = errno;
    switch (received) {
        case Received::kMessage: return Exchange::kReplied;
        case Received::kFailed:
            // The kernel resets a connection whose server socket ends with
            // the request unread (or never accepted); a server that read it
            // and ended is an end of file.
            if (error == ECONNRESET) {
                return Exchange::kServerGone;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                CVFOB_LOG("No reply from '%s' within %d s\n", serverName.c_str(), kReplyTimeoutSeconds);
            }
            break;
        case Received::kTooLong:
            CVFOB_LOG("Reply from '%s' longer than %zu bytes dropped\n", serverName.c_str(), replySize);
            error = EMSGSIZE;
            break;
        case Received::kClosed: error = ECONNRESET; break;
    }
    errno = error;  // for the caller's log line, past the logger's own calls
    return Exchange::kNoReply;
}

Exchange CallServerPipe(const std::string& serverName, const std::string& plugin, const void* request,
                        size_t requestLength, void* reply, size_t replySize, size_t* bytesRead) {
    CVFOB_LOG("CallNamedPipe: pipeName=%s, sizeOut=%zu, sizeIn=%zu\n", serverName.c_str(), requestLength, replySize);
    const Exchange exchange = ExchangeWithServer(serverName, request, requestLength, reply, replySize, bytesRead);
    if (exchange == Exchange::kReplied) {
        CVFOB_LOG("CallNamedPipe succeeded, read=%zu\n", *bytesRead);
        return exchange;
    }
    const uint32_t error = cv::Win32ErrorFromErrno(errno);
    CVFOB_LOG("Failed to call named pipe <%s> for plugin <%s>, err=%u\n", serverName.c_str(), plugin.c_str(), error);
    return exchange;
}

}  // namespace cvfob
