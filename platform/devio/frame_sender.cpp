/*
 * Sends frames on a socket in order. When nothing is queued, Send writes straight to the socket
 * and queues whatever the socket did not take. A writer thread, started at the first queued frame,
 * waits for room and sends the queue in batches, with all state kept under lock_. With bounds set,
 * too many queued bytes or frames, or no progress for the drain time, makes the sender give up:
 * the queue is wiped and the socket shut down. Finish waits for the queue to empty, while the
 * destructor drops what is left.
 */
#include "platform/devio/frame_sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/devio/wire_protocol.h"
#include "platform/memory/locked_memory.h"

namespace cv::devio::wire {

namespace {
// Queued frames handed to one send.
constexpr size_t kFramesPerSend = 64;
// How long the writer of an unbounded sender waits for room before it looks
// whether it is to stop.
constexpr int kWaitSliceMs = 1000;
}  // namespace

FrameSender::FrameSender(int fd, std::optional<Bounds> bounds) : fd_(fd), bounds_(bounds) {}

FrameSender::~FrameSender() {
    {
        std::lock_guard held(lock_);
        // stopping_ makes Drain return without sending what is queued. The lock is released before
        // the join because Drain needs it to return.
        finishing_ = stopping_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    std::lock_guard held(lock_);
    WipeQueue();
}

bool FrameSender::Send(std::span<const uint8_t> head, std::span<const uint8_t> payload) {
    const std::span<const uint8_t> parts[] = {head, payload};
    return Send(parts);
}

bool FrameSender::Send(std::span<const std::span<const uint8_t>> body) {
    std::lock_guard held(lock_);
    if (gaveUp_ || finishing_) return false;
    size_t sent = 0;
    // This happens only with an empty queue; otherwise these bytes would go out ahead of frames
    // still waiting.
    if (queue_.empty()) {
        // Nothing ahead of it: straight to the socket, as far as it takes it.
        const ssize_t n = SendFrameNow(fd_, body);
        if (n < 0) return false;
        sent = size_t(n);
        lastProgress_ = std::chrono::steady_clock::now();
    }
    ByteBuffer rest = FrameBytesFrom(body, sent);
    if (rest.empty()) return true;
    queuedBytes_ += rest.size();
    queue_.push_back({std::move(rest)});
    // The check runs after this frame is counted in, and exceeding a bound gives up the whole
    // connection.
    if (bounds_ && (queuedBytes_ > bounds_->bytes || queue_.size() > bounds_->frames)) {
        GiveUp();
        return false;
    }
    if (!writer_.joinable()) {
        try {
            writer_ = std::thread([this] { Drain(); });
        } catch (const std::system_error&) {
            GiveUp();
            return false;
        }
    }
    changed_.notify_all();
    return true;
}

void FrameSender::Finish() {
    {
        std::unique_lock held(lock_);
        // Drain notifies when it empties the queue; setting finishing_ then wakes it, and with the
        // queue empty it returns.
        changed_.wait(held, [this] { return queue_.empty() || gaveUp_; });
        finishing_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
}

bool FrameSender::gaveUp() const {
    std::lock_guard held(lock_);
    return gaveUp_;
}

void FrameSender::Drain() {
    std::unique_lock held(lock_);
    for (;;) {
        changed_.wait(held, [this] { return !queue_.empty() || finishing_ || gaveUp_; });
        if (gaveUp_ || stopping_ || queue_.empty()) return;
        // The poll lasts at most 1 s, and with bounds no longer than the drain time left, so a
        // timed-out poll loops back and checks both stopping_ and the drain time again.
        int waitMs = kWaitSliceMs;
        if (bounds_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastProgress_ + bounds_->drainTime -
                                                                           std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                GiveUp();  // the peer has not read for its drain time
                return;
            }
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), waitMs));
        }
        // lock_ is released while waiting, so Send can queue meanwhile. A time-out or EINTR just
        // loops.
        held.unlock();
        pollfd room{fd_, POLLOUT, 0};
        const int ready = ::poll(&room, 1, waitMs);
        const int error = errno;
        held.lock();
        const bool gone =
            (ready < 0 && error != EINTR) || (ready > 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0);
        if (gone || (ready > 0 && !SendQueued())) {
            GiveUp();
            return;
        }
        if (queue_.empty()) changed_.notify_all();
    }
}

bool FrameSender::SendQueued() {
    iovec parts[kFramesPerSend];
    const size_t count = std::min(queue_.size(), kFramesPerSend);
    for (size_t i = 0; i < count; ++i) {
        Queued& frame = queue_[i];
        parts[i] = {frame.bytes.data() + frame.sent, frame.bytes.size() - frame.sent};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t n = 0;
    do {
        // The send is non-blocking because lock_ is held. MSG_NOSIGNAL turns a closed peer into an
        // error instead of SIGPIPE.
        n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // No room after all is not a failure: nothing is sent and lastProgress_ stays unchanged, so
    // the drain time keeps running.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    lastProgress_ = std::chrono::steady_clock::now();
    size_t sent = size_t(n);
    queuedBytes_ -= sent;
    // Sent bytes are spread over the queue in order. With frames of 10 and 20 bytes and 15 bytes
    // sent, the first frame is wiped and popped and the second keeps sent at 5.
    while (sent > 0) {
        Queued& first = queue_.front();
        const size_t step = std::min(sent, first.bytes.size() - first.sent);
        first.sent += step;
        sent -= step;
        if (first.sent == first.bytes.size()) {
            cv::mem::SecureWipe(first.bytes.data(), first.bytes.size());
            queue_.pop_front();
        }
    }
    return true;
}

// Called with lock_ held; the notify also wakes Finish and the writer.
void FrameSender::GiveUp() {
    gaveUp_ = true;
    WipeQueue();
    // Ends the connection: its readers see the end of the stream.
    ::shutdown(fd_, SHUT_RDWR);
    changed_.notify_all();
}

void FrameSender::WipeQueue() {
    for (Queued& frame : queue_) cv::mem::SecureWipe(frame.bytes.data(), frame.bytes.size());
    queue_.clear();
    queuedBytes_ = 0;
}

}  // namespace cv::devio::wire
