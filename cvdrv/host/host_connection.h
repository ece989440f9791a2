#pragma once
// One client handle of the driver host: the requests that arrive on it become
// requests to the opened device; their completions go back on the same
// connection. When the client goes away, what it left pending is cancelled
// and the device sees cleanup and close.
//
// One thread reads the calls and hands them to the connection's dispatching
// threads, which take the next call as they finish one (one is started when
// none is free), so a dispatch that waits holds up nobody else and a busy
// connection's calls rarely wait for a thread to wake. A client thread has
// one call in dispatch at a time (it waits for Pending or Completed), so its
// calls are dispatched in the order it sent them.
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
#include <vector>

#include "platform/devio/frame_reader.h"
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
    // Hands a call to a dispatching thread; false once closing.
    bool Post(cv::ByteBuffer&& body);
    void Dispatch();
    bool Open(std::span<const uint8_t> body);
    bool Control(cv::ByteBuffer&& body);
    void Stop();
    void SendStatus(uint8_t kind, int32_t status);
    void SendCompleted(uint64_t tag, cv::kernel::Request& request);
    void SendPending(uint64_t tag);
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
    bool closing_ = false;  // no more calls are taken
    std::condition_variable posted_;
    std::deque<cv::ByteBuffer> calls_;  // received, waiting for a thread
    size_t idle_ = 0;                         // dispatching threads waiting for a call
    std::vector<std::thread> dispatchers_;
};

}  // namespace cvdrv::host
