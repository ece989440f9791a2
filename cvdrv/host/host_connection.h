#pragma once
// One client handle of the driver host: the requests that arrive on it become
// requests to the opened device, dispatched in the order each client thread
// sent them; their completions go back on the same connection. When the
// client goes away, what it left pending is cancelled and the device sees
// cleanup and close.
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/kernel/device.h"

namespace cvdrv::host {

class HostConnection : public std::enable_shared_from_this<HostConnection> {
public:
    // `onStop` runs when a local-system client asks the host to stop.
    HostConnection(int fd, const ucred& peer, cv::kernel::DriverObject& driver, std::function<void()> onStop);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Serves the connection until the client is gone.
    void Serve();
    // Ends the connection from the host's side (host stopping).
    void Disconnect();

private:
    // Dispatches the requests of one client thread, in order.
    class Lane;

    bool Open(std::span<const uint8_t> body);
    bool Control(std::span<const uint8_t> body);
    void Stop();
    void SendStatus(uint8_t kind, int32_t status);
    void SendCompleted(uint64_t tag, cv::kernel::Request& request);
    void SendPending(uint64_t tag);
    Lane& LaneFor(uint64_t threadId);
    void Close();
    cv::kernel::Requester RequesterFor(uint64_t threadId) const;

    const int fd_;
    const ucred peer_;
    cv::kernel::DriverObject& driver_;
    const std::function<void()> onStop_;
    std::shared_ptr<cv::kernel::Device> device_;
    std::mutex sendLock_;
    std::mutex lock_;
    std::map<uint64_t, std::shared_ptr<cv::kernel::Request>> outstanding_;
    std::map<uint64_t, std::unique_ptr<Lane>> lanes_;
};

}  // namespace cvdrv::host
