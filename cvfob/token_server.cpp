/*
 * Serves one token plug-in to same-user clients of a listening socket, on its own thread. Start
 * locks two message-sized buffers, opens the plug-in, starts the serving thread and then the
 * device-change watch; any failure drops the partly built server, whose destructor undoes only
 * what exists. The thread takes one client at a time: it checks the peer's uid, reads one request,
 * validates it, lets ServeRequest fill the reply, sends it and wipes both buffers. Teardown stops
 * the watch and then the thread, by the process's own exit request or by shutting the socket, and
 * only then closes the listener and the plug-in.
 */
#include "cvfob/token_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "cvfob/plugin_files.h"
#include "cvfob/request_dispatch.h"
#include "cvfob/request_parser.h"
#include "cvfob/server_exchange.h"
#include "cvfob/token_logger.h"
#include "cvfob/wire_records.h"

namespace cvfob {

namespace {

// Waiting between failed accepts keeps a lasting socket error from spinning the thread.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Keeps the low 32 bits for the %08X log fields, so 0x1234567890 is logged as 34567890.
unsigned Low32(uint64_t value) { return static_cast<unsigned>(value & 0xFFFFFFFFu); }

}  // namespace

TokenServer::TokenServer(Listener listening, const std::string& serverName, const std::string& plugin)
    : listening_(std::move(listening)), serverName_(serverName), plugin_(plugin) {}

CvtStatus TokenServer::Start(Listener listening, const std::string& serverName, const std::string& plugin,
                             std::span<const uint8_t> settings, std::unique_ptr<TokenServer>& out) {
    // Returning early destroys this object. Its destructor finds no joinable thread and, after a
    // failed open, no loaded library, so only the listener is closed.
    std::unique_ptr<TokenServer> server(new TokenServer(std::move(listening), serverName, plugin));
    server->request_ = cv::mem::LockedBuffer(kMaxMessage);
    server->reply_ = cv::mem::LockedBuffer(kMaxMessage);
    if (!server->request_.valid() || !server->reply_.valid()) {
        CVFOB_LOG("Memory lock failed\n");
        return CVT_NO_MEMORY;
    }
    const CvtStatus status = server->OpenPlugin(settings);
    CVFOB_LOG("Plugin initialized with status %d\n", status);
    if (status != CVT_OK) {
        return status;
    }
    try {
        // The thread gets a raw pointer. This is sound because the destructor joins it before any
        // member goes away.
        server->thread_ = std::thread([raw = server.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        CVFOB_LOG("Failed to start the server thread\n");
        return CVT_ERROR;
    }
    // The watch starts after the thread, so if it fails, the destructor has a running thread to
    // stop through the exit request.
    server->changes_ = DeviceChangeWatch::Start(serverName, plugin);
    if (!server->changes_) {
        return CVT_ERROR;
    }
    // out is set only on full success.
    out = std::move(server);
    return CVT_OK;
}

CvtStatus TokenServer::OpenPlugin(std::span<const uint8_t> settings) {
    CVFOB_LOG("Initializing plugin: <%s>\n", plugin_.c_str());
    if (!LoadTokenPlugin(plugin_, library_)) {
        return CVT_ERROR;
    }
    // Settings of size 0 reach the plug-in as NULL.
    const CvtStatus status =
        CVT_CALL(library_, CVT_Open, settings.empty() ? nullptr : settings.data(), static_cast<int>(settings.size()));
    if (status != CVT_OK) {
        CVFOB_LOG("Failed to open plugin\n");
        // Unloading here means the destructor never calls CVT_Close on a plug-in whose open
        // failed.
        library_.Unload();
        return status;
    }
    CVFOB_LOG("Plugin initialized successfully\n");
    return CVT_OK;
}

TokenServer::~TokenServer() {
    // The serving thread is joined before CVT_Close, so no request is still inside the plug-in
    // when it closes.
    changes_.reset();
    StopThread();
    CloseListening();
    if (library_.loaded()) {
        CVT_CALL(library_, CVT_Close);
        library_.Unload();
    }
}

void TokenServer::StopThread() {
    if (!thread_.joinable()) {
        return;
    }
    // Only this process's exit request ends the thread; it is served after
    // the requests queued before it.
    const CommandRequest exit{CVT_CMD_EXIT};
    size_t read = 0;
    const Exchange sent = ExchangeWithServer(serverName_, &exit, sizeof exit, nullptr, 0, &read);
    if (sent == Exchange::kNotSent || sent == Exchange::kServerGone) {
        // It could not be delivered: wake the thread's wait for a client.
        std::lock_guard guard(listeningLock_);
        stopping_ = true;
        // Run may already have closed the listener on its way out.
        if (listening_.valid()) {
            ::shutdown(listening_.socket().fd(), SHUT_RDWR);
        }
    }
    thread_.join();
}

void TokenServer::CloseListening() {
    std::lock_guard guard(listeningLock_);
    listening_.Close();
}

void TokenServer::Run() {
    CVFOB_LOG("Cvfob Server thread: Created for Pipe 0x%08X, Thread 0x%08X\n", Low32(listening_.socket().fd()),
              Low32(static_cast<uint64_t>(::gettid())));
    for (;;) {
        CVFOB_LOG("Cvfob Server thread: Waiting for connection\n");
        int error = 0;
        // Blocks until a client connects. After a shutdown it returns an invalid socket with
        // stopping_ set.
        const Socket connection = AcceptClient(listening_.socket(), &error);
        if (!connection.valid()) {
            if (stopping_) {
                break;
            }
            CVFOB_LOG("Cvfob Server thread: Failed to connect\n");
            CVFOB_LOG("accept: errno=%d\n", error);
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        CVFOB_LOG("Cvfob Server thread: Connected\n");
        const std::optional<PeerIdentity> peer = PeerOf(connection);
        // Only clients with this process's effective uid are served. An unknown peer is refused as
        // uid -1.
        if (!peer || peer->uid != ::geteuid()) {
            CVFOB_LOG("Cvfob Server thread: client of uid %d refused\n", peer ? static_cast<int>(peer->uid) : -1);
            continue;
        }
        bool exit = false;
        try {
            // Timeouts bound how long a silent client can hold the only serving thread. If they
            // cannot be set, no request is read. An exception is logged and leaves exit false, so
            // the thread keeps serving.
            exit = SetTimeouts(connection, kClientSilenceSeconds) && ProcessRequest(connection, *peer);
        } catch (...) {
            CVFOB_LOG("ProcessRequest thrown an exception\n");
        }
        // Both buffers are wiped after every client, whatever the outcome, because requests carry
        // PINs.
        request_.Wipe();
        reply_.Wipe();
        if (exit) {
            CVFOB_LOG("PipeServerThread: Exit request\n");
            CVFOB_LOG("Cvfob Server thread: Exited\n");
            break;
        }
    }
    // No client may queue for a server that no longer serves.
    CloseListening();
}

bool TokenServer::ProcessRequest(const Socket& connection, const PeerIdentity& peer) {
    size_t length = 0;
    // Fewer than four bytes cannot hold a command. The memcpy below reads it without assuming
    // alignment.
    if (ReceiveMessage(connection, request_.data(), request_.size(), &length) != Received::kMessage ||
        length < sizeof(CommandRequest)) {
        CVFOB_LOG("ProcessRequest::ReadFile failed, read=%zu\n", length);
        return false;
    }
    uint32_t command = 0;
    std::memcpy(&command, request_.data(), sizeof command);
    CVFOB_LOG("ProcessRequest: cmd=%u\n", command);
    // Validated before CommandName and ServeRequest see it, so only well-formed, exact-length
    // requests reach the plug-in.
    if (!ParseRequest(request_.data(), length)) {
        CVFOB_LOG("ProcessRequest: request of %zu bytes refused\n", length);
        return false;
    }
    CVFOB_LOG("ProcessRequest: cmd=%s\n", CommandName(command));
    if (command == CVT_CMD_EXIT) {
        // Exit is honoured only from this same process, which is what StopThread sends. It gets no
        // reply.
        if (peer.pid == ::getpid()) {
            return true;
        }
        CVFOB_LOG("ProcessRequest: exit request of process %d ignored\n", static_cast<int>(peer.pid));
        return false;
    }
    // ServeRequest fills reply_ and returns the reply's length in bytes.
    const size_t replyLength = ServeRequest(library_, command, request_.data(), length, reply_.data());
    if (!SendMessage(connection, reply_.data(), replyLength)) {
        CVFOB_LOG("ProcessRequest: failed to write the reply\n");
        return false;
    }
    CVFOB_LOG("ProcessRequest: written=%zu\n", replyLength);
    // false tells Run to keep serving.
    return false;
}

}  // namespace cvfob
