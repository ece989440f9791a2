#pragma once
// Sends one connection's frames without ever waiting for its peer. A frame
// goes out at once as far as the socket takes it; the rest waits in the
// connection's own queue, which a writer thread of the connection drains as
// the peer reads. So a peer that stops reading holds up no thread that
// answers it (the driver host completes calls on threads every connection
// shares). A bounded sender gives its peer only so much: past its bytes or
// frames waiting, or when nothing went out for its drain time while frames
// wait, it gives up on the peer and shuts the socket down, which ends the
// connection. Queued frames are wiped when they leave (they may carry key
// material).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "platform/base/byte_buffer.h"

namespace cv::devio::wire {

class FrameSender {
public:
    struct Bounds {
        size_t bytes;                         // frames' bytes waiting in the queue
        size_t frames;                        // frames waiting, the one in part sent among them
        std::chrono::milliseconds drainTime;  // the longest time nothing goes out while frames wait
    };

    // `bounds`: none for a peer trusted to read (it then may leave any
    // amount unsent, as a blocking send would let it).
    FrameSender(int fd, std::optional<Bounds> bounds);
    // Stops the writer; what is still queued is dropped.
    ~FrameSender();
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    // Sends a frame of up to 8 body parts, or queues what the socket does not
    // take now; never waits for the peer. False when the frame will not go
    // out: the peer is gone, the sender gave up on it (this frame put it past
    // its bounds) or was finished.
    bool Send(std::span<const std::span<const uint8_t>> body);
    bool Send(std::span<const uint8_t> head, std::span<const uint8_t> payload = {});
    // Waits until every queued frame has gone out or the sender gave up
    // (a bounded one within its drain time), then ends the writer; later
    // frames are refused.
    void Finish();
    // Whether it gave up on the peer.
    bool gaveUp() const;

private:
    struct Queued {
        ByteBuffer bytes;
        size_t sent = 0;
    };

    void Drain();
    // Sends what the socket takes of the queue now; false when the peer is gone.
    bool SendQueued();
    // Drops what is queued and shuts the socket down.
    void GiveUp();
    void WipeQueue();

    const int fd_;
    const std::optional<Bounds> bounds_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    size_t queuedBytes_ = 0;  // not yet sent
    std::chrono::steady_clock::time_point lastProgress_;
    bool gaveUp_ = false;
    bool finishing_ = false;  // no more frames; the writer ends once the queue is empty
    bool stopping_ = false;   // the writer ends now
    std::thread writer_;
};

}  // namespace cv::devio::wire
