#pragma once
// The driver host's listening socket and its connections.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cvdrv/host/user_limits.h"
#include "platform/kernel/device.h"

namespace cvdrv::host {

class HostConnection;

class HostServer {
public:
    explicit HostServer(cv::kernel::DriverObject& driver);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds the socket (any local user may connect, within UserLimits; the
    // driver checks callers). Each user who connects gets a runtime folder
    // under a state root of its own (MakeUserRuntimeFolder).
    bool Listen(std::string& error);
    // Accepts connections until SIGTERM, SIGINT or a stop request.
    void Run();
    // Ends the connections of users other than root and waits, at most
    // `bound`, until each has been cleaned up (its calls cancelled).
    void DisconnectUsers(std::chrono::seconds bound);
    // Ends every connection and waits until each has been cleaned up.
    void DisconnectAll();

private:
    void Accept();
    void RequestStop();

    cv::kernel::DriverObject& driver_;
    int listenFd_ = -1;
    int stopFd_ = -1;    // eventfd: a stop request
    int signalFd_ = -1;  // SIGTERM, SIGINT
    std::string socketPath_;
    std::mutex lock_;
    std::condition_variable changed_;
    struct Served {
        std::weak_ptr<HostConnection> connection;
        bool user;  // a user other than root
    };
    std::vector<Served> connections_;
    size_t serving_ = 0;
    size_t servingUsers_ = 0;  // of serving_
    UserLimits limits_;
    std::set<uint32_t> refusedFolders_;  // uids whose runtime folder was refused (logged once)
};

// Loads the driver through `entry` and serves it until told to stop, then
// unloads it. The exit code of the driver host.
int RunDriverHost(const std::function<cv::kernel::NTSTATUS(cv::kernel::DriverObject&, std::u16string_view)>& entry);

}  // namespace cvdrv::host
