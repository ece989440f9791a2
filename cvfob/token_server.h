#pragma once
// A plug-in's token server in this process: the plug-in loaded and opened,
// the thread that serves one request at a time from the listening socket to
// every process of this user, this one included, and the device-change
// thread that signals token changes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "cvfob/cvt_types.h"
#include "cvfob/device_change_watch.h"
#include "cvfob/seqpacket_socket.h"
#include "platform/library/shared_library.h"
#include "platform/memory/locked_memory.h"

namespace cvfob {

// A connection silent this long is dropped, so it cannot stop the server.
inline constexpr int kClientSilenceSeconds = 10;

class TokenServer {
public:
    // Takes over the server's listening socket: obtains the locked
    // request and reply buffers (3), loads the plug-in and opens it with the
    // settings (its status), and starts the serving thread and the
    // device-change thread (2). On failure everything is undone, the socket
    // closed, and the status returned.
    static CvtStatus Start(Listener listening, const std::string& serverName, const std::string& plugin,
                           std::span<const uint8_t> settings, std::unique_ptr<TokenServer>& out);

    // Ends the device-change thread, then the serving thread with the exit
    // command from this process, then closes the plug-in and wipes the
    // buffers.
    ~TokenServer();
    TokenServer(const TokenServer&) = delete;
    TokenServer& operator=(const TokenServer&) = delete;

private:
    TokenServer(Listener listening, const std::string& serverName, const std::string& plugin);
    CvtStatus OpenPlugin(std::span<const uint8_t> settings);
    void Run();
    // Serves one connection; true for this process's own exit request.
    bool ProcessRequest(const Socket& connection, const PeerIdentity& peer);
    void StopThread();
    void CloseListening();

    std::mutex listeningLock_;  // the thread closes the socket; a stop may shut it down
    Listener listening_;
    std::atomic<bool> stopping_{false};
    std::string serverName_;
    std::string plugin_;
    cv::mem::LockedBuffer request_;
    cv::mem::LockedBuffer reply_;
    cv::lib::SharedLibrary library_;
    std::thread thread_;
    std::unique_ptr<DeviceChangeWatch> changes_;
};

}  // namespace cvfob
