#pragma once
// One client handle of the driver host: the requests that arrive on it become
// requests to the opened device; their completions go back on the same
// connection. When the client goes away, what it left pending is cancelled
// and the device sees cleanup and close.
//
// The thread that reads a call also dispatches it, as a caller's own thread
// does: a call costs no hand-over between threads. While it dispatches,
// another thread of the connection reads (one is started when none is
// waiting), so a dispatch that waits holds up nobody else. A client thread
// has one call in dispatch at a time (it waits for Pending or Completed), so
// its calls are dispatched in the order it sent them.
//
// What goes back to the client (completions, Pending notes) never waits for
// it to read: completions come from threads every connection shares (the
// control worker, the disks' threads), so they go through the connection's
// own sender and its queue.
//
// A client must send its first frame within a few seconds. A user other than
// root is bounded: frames of at most 64 KiB of input (no control code a user
// may send needs more; a longer one ends the connection), at most 64 KiB of
// output offered to the driver, the calls in flight of UserLimits, and what
// it leaves unread: past 1 MiB or 256 frames waiting in the queue, or with
// nothing read for 5 s while frames wait, the connection ends and its calls
// are cancelled.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cvdrv/host/user_limits.h"
#include "platform/devio/frame_reader.h"
#include "platform/devio/frame_sender.h"
#include "platform/kernel/device.h"

namespace cvdrv::host {

inline constexpr std::chrono::seconds kFirstFrameTime{5};
inline constexpr uint32_t kMaxUserInput = 64 * 1024;
inline constexpr uint32_t kMaxUserOutput = 64 * 1024;
// A client that reads never comes near it: at most two frames (Pending,
// Completed) per call in flight wait for it, and 1 MiB holds sixteen of the
// largest answers beyond what the socket holds.
inline constexpr cv::devio::wire::FrameSender::Bounds kUserUnsent{1024 * 1024, 256, std::chrono::seconds(5)};

class HostConnection : public std::enable_shared_from_this<HostConnection> {
public:
    // `peer`: the client's identity as the kernel reported it at connect.
    // `onStop` runs when a local-system client asks the host to stop.
    HostConnection(int fd, const cv::kernel::Requester& peer, cv::kernel::DriverObject& driver, UserLimits& limits,
                   std::function<void()> onStop);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Serves the connection until the client is gone.
    void Serve();
    // Ends the connection from the host's side (host stopping).
    void Disconnect();

private:
    // Reads and dispatches calls until the connection ends.
    void ReadAndDispatch();
    // Starts another reading thread when none waits to read (up to a bound).
    void KeepOneReading();
    bool Open(std::span<const uint8_t> body);
    // The call or calls of a frame; false when it is not our protocol.
    bool Dispatch(cv::ByteBuffer&& body);
    // The call whose Control body starts at `at` and ends the frame.
    bool Control(cv::ByteBuffer&& frame, size_t at);
    void Stop();
    void SendStatus(uint8_t kind, int32_t status);
    void SendCompleted(uint64_t tag, cv::kernel::Request& request);
    void SendPending(uint64_t tag);
    void Close();
    void CancelOutstanding();
    cv::kernel::Requester RequesterFor(uint64_t threadId) const;

    const int fd_;
    const cv::kernel::Requester peer_;
    cv::kernel::DriverObject& driver_;
    UserLimits& limits_;
    const std::function<void()> onStop_;
    std::shared_ptr<cv::kernel::Device> device_;
    cv::devio::wire::FrameSender sender_;
    std::mutex readLock_;                  // one thread reads the socket at a time
    cv::devio::wire::FrameReader frames_;  // under readLock_
    std::mutex lock_;
    std::map<uint64_t, std::shared_ptr<cv::kernel::Request>> outstanding_;
    bool closing_ = false;       // no more calls are taken
    size_t notDispatching_ = 0;  // reading threads waiting to read or reading
    std::vector<std::thread> readers_;
};

}  // namespace cvdrv::host
