#include "cvfob/server_exchange.h"

#include <unistd.h>

#include <cerrno>

#include "cvfob/seqpacket_socket.h"
#include "cvfob/token_logger.h"
#include "platform/base/last_error.h"

namespace cvfob {

Exchange ExchangeWithServer(const std::string& serverName, const void* request, size_t requestLength, void* reply,
                            size_t replySize, size_t* bytesRead) {
    *bytesRead = 0;
    int error = 0;
    Socket socket = ConnectTo(AbstractAddress(serverName), kReplyTimeoutSeconds, &error);
    if (!socket.valid()) {
        errno = error;
        return Exchange::kNotSent;
    }
    // Anyone may bind a free abstract name: a server of another user would
    // receive PINs and keys.
    const std::optional<PeerIdentity> peer = PeerOf(socket);
    if (!peer || peer->uid != ::geteuid()) {
        CVFOB_LOG("Server of '%s' is not run by this user (uid %d): nothing sent\n", serverName.c_str(),
                  peer ? static_cast<int>(peer->uid) : -1);
        errno = EACCES;
        return Exchange::kNotSent;
    }
    if (!SendMessage(socket, request, requestLength)) {
        return Exchange::kNotSent;
    }
    const Received received = ReceiveMessage(socket, reply, replySize, bytesRead);
    error = errno;
    switch (received) {
        case Received::kMessage: return Exchange::kReplied;
        case Received::kFailed:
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

bool CallServerPipe(const std::string& serverName, const std::string& plugin, const void* request,
                    size_t requestLength, void* reply, size_t replySize, size_t* bytesRead) {
    CVFOB_LOG("CallNamedPipe: pipeName=%s, sizeOut=%zu, sizeIn=%zu\n", serverName.c_str(), requestLength, replySize);
    if (ExchangeWithServer(serverName, request, requestLength, reply, replySize, bytesRead) == Exchange::kReplied) {
        CVFOB_LOG("CallNamedPipe succeeded, read=%zu\n", *bytesRead);
        return true;
    }
    const uint32_t error = cv::Win32ErrorFromErrno(errno);
    CVFOB_LOG("Failed to call named pipe <%s> for plugin <%s>, err=%u\n", serverName.c_str(), plugin.c_str(), error);
    return false;
}

}  // namespace cvfob
