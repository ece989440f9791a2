#pragma once
// The client side of one exchange with a plug-in's token server.
#include <cstddef>
#include <string>

namespace cvfob {

// How long a client waits for a server to take and answer its request.
inline constexpr int kReplyTimeoutSeconds = 120;

enum class Exchange {
    kReplied,     // a reply of *bytesRead bytes is in the buffer
    kNoReply,     // the server took the request; it closed, failed or kept silent
    kNotSent,     // nothing sent: no socket, or a server that does not run as this user
    kServerGone,  // no server there, or one that ended before it read the request
};

// Connects to the server's address, sends nothing until the kernel shows
// that the server runs as this user, then sends the request as one message
// and receives the reply as one.
Exchange ExchangeWithServer(const std::string& serverName, const void* request, size_t requestLength, void* reply,
                            size_t replySize, size_t* bytesRead);

// The exchange, logged. plugin only names it in the log.
Exchange CallServerPipe(const std::string& serverName, const std::string& plugin, const void* request,
                        size_t requestLength, void* reply, size_t replySize, size_t* bytesRead);

}  // namespace cvfob
