#include "cvdrv/host/host_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/base/text.h"
#include "platform/devio/wire_protocol.h"
#include "platform/kernel/object_namespace.h"
#include "platform/memory/locked_memory.h"

namespace cvdrv::host {

using namespace cv::kernel;
namespace wire = cv::devio::wire;

namespace {
// Threads that read and dispatch the calls of one connection; past this,
// calls wait until a dispatch ends.
constexpr size_t kMaxReaders = 64;
// Calls one handle may have outstanding; more are refused at once, so a
// client cannot make the host hold buffers without bound.
constexpr size_t kMaxOutstanding = 256;
}  // namespace

HostConnection::HostConnection(int fd, const Requester& peer, DriverObject& driver, UserLimits& limits,
                               std::function<void()> onStop)
    : fd_(fd),
      peer_(peer),
      driver_(driver),
      limits_(limits),
      onStop_(std::move(onStop)),
      sender_(fd, peer.IsLocalSystem() ? std::nullopt : std::optional(kUserUnsent)),
      frames_(fd, peer.IsLocalSystem() ? wire::kMaxFrame : kMaxUserInput + uint32_t{sizeof(wire::ControlHeader)}) {}

HostConnection::~HostConnection() { ::close(fd_); }

Requester HostConnection::RequesterFor(uint64_t threadId) const {
    Requester requester = peer_;
    requester.tid = threadId;
    return requester;
}

void HostConnection::Disconnect() { ::shutdown(fd_, SHUT_RDWR); }

void HostConnection::Serve() {
    cv::ByteBuffer body;
    // A client that sends nothing holds no connection for long.
    bool serving = frames_.Next(body, std::chrono::steady_clock::now() + kFirstFrameTime);
    if (serving && body[0] == static_cast<uint8_t>(wire::Kind::Stop)) {
        Stop();
        serving = false;
    } else if (serving) {
        serving = body[0] == static_cast<uint8_t>(wire::Kind::Open) && Open(body);
    }
    if (serving) {
        {
            std::lock_guard held(lock_);
            notDispatching_ = 1;
        }
        ReadAndDispatch();
    }
    Close();
}

void HostConnection::ReadAndDispatch() {
    cv::ByteBuffer body;
    for (;;) {
        bool received = false;
        {
            std::lock_guard reading(readLock_);
            received = !closing_ && frames_.Next(body);
        }
        if (received) {
            {
                std::lock_guard held(lock_);
                --notDispatching_;
            }
            KeepOneReading();
            // Anything but well-formed calls ends the connection: the
            // client does not speak our protocol.
            received = Dispatch(std::move(body));
            body.clear();
        }
        std::lock_guard held(lock_);
        ++notDispatching_;
        if (!received) {
            // Wakes the threads still reading; the client's side stays open
            // until the device has seen the handle closed.
            closing_ = true;
            ::shutdown(fd_, SHUT_RD);
            return;
        }
    }
}

void HostConnection::KeepOneReading() {
    std::lock_guard held(lock_);
    if (closing_ || notDispatching_ > 0 || readers_.size() + 1 >= kMaxReaders) return;
    ++notDispatching_;
    readers_.emplace_back([this] { ReadAndDispatch(); });
}

bool HostConnection::Open(std::span<const uint8_t> body) {
    wire::OpenHeader head{};
    std::u16string name;
    if (!wire::ReadHeader(body, head) || head.nameLength > wire::kMaxName ||
        head.nameLength != body.size() - sizeof(head) ||
        !cv::Utf8ToUtf16({reinterpret_cast<const char*>(body.data() + sizeof(head)), head.nameLength}, name)) {
        SendStatus(static_cast<uint8_t>(wire::Kind::Opened), STATUS_INVALID_PARAMETER);
        return false;
    }
    Device* device = ResolveDevice(name);
    device_ = device ? driver_.Reference(device) : nullptr;
    if (!device_) {
        SendStatus(static_cast<uint8_t>(wire::Kind::Opened), STATUS_OBJECT_NAME_NOT_FOUND);
        return false;
    }
    auto create = Request::Plain(MajorFunction::Create, RequesterFor(0), this);
    driver_.Dispatch(*device_, *create);
    const NTSTATUS status = create->IsCompleted() ? create->status() : STATUS_UNSUCCESSFUL;
    SendStatus(static_cast<uint8_t>(wire::Kind::Opened), status);
    if (!NT_SUCCESS(status)) {
        device_.reset();
        return false;
    }
    return true;
}

bool HostConnection::Dispatch(cv::ByteBuffer&& body) {
    if (wire::IsControl(body[0])) return Control(std::move(body), 0);
    std::array<wire::CallSpan, wire::kMaxCallsPerFrame> calls;
    size_t count = 0;
    if (!wire::SplitCalls(body, calls, count)) {
        cv::mem::SecureWipe(body.data(), body.size());
        return false;
    }
    // In the client's order. The last call reaches the end of the frame and
    // takes it as its buffer, so the largest (an answer's data) is not copied.
    for (size_t i = 0; i + 1 < count; ++i) {
        const auto from = body.begin() + ptrdiff_t(calls[i].at);
        if (!Control(cv::ByteBuffer(from, from + ptrdiff_t(calls[i].length)), 0)) {
            cv::mem::SecureWipe(body.data(), body.size());
            return false;
        }
    }
    return Control(std::move(body), calls[count - 1].at);
}

bool HostConnection::Control(cv::ByteBuffer&& frame, size_t at) {
    wire::ControlHeader head{};
    const std::span<const uint8_t> body = std::span<const uint8_t>(frame).subspan(at);
    if (!wire::ReadHeader(body, head) || head.inputLength > wire::kMaxInput ||
        head.inputLength != body.size() - sizeof(head) || head.outputCapacity > wire::kMaxOutput) {
        cv::mem::SecureWipe(frame.data(), frame.size());
        return false;
    }
    const uint64_t tag = head.tag;
    // What the client wants to hear of the call: its completion unless it
    // waits for nothing, a Pending note only when it asked plainly.
    const bool answered = head.kind != static_cast<uint8_t>(wire::Kind::ControlNoAnswer);
    const bool noted = head.kind == static_cast<uint8_t>(wire::Kind::Control);
    {
        std::lock_guard held(lock_);
        if (outstanding_.count(tag) != 0) {
            // A tag still in use: the client lost track of its calls.
            cv::mem::SecureWipe(frame.data(), frame.size());
            return false;
        }
        // A call read just before another reader saw the handle close is
        // still answered: its caller waits for exactly one ending.
        NTSTATUS refusal = STATUS_SUCCESS;
        if (closing_) {
            refusal = STATUS_CANCELLED;
        } else if (outstanding_.size() >= kMaxOutstanding || !limits_.AdmitCall(peer_.uid)) {
            refusal = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (refusal != STATUS_SUCCESS) {
            cv::mem::SecureWipe(frame.data(), frame.size());
            const wire::CompletedHeader refused{static_cast<uint8_t>(wire::Kind::Completed), tag, refusal, 0, 0};
            return !answered || sender_.Send(wire::BytesOf(refused));
        }
    }
    // No control code a user may send answers with more.
    const uint32_t capacity = head.outputCapacity;  // packed: read by value
    const uint32_t output = peer_.IsLocalSystem() ? capacity : std::min(capacity, kMaxUserOutput);
    const size_t held = frame.size() + output;
    // The request takes the frame as its buffer and wipes it when it ends.
    auto request = Request::DeviceControl(head.code, std::move(frame), at + sizeof(head), output,
                                          RequesterFor(head.threadId), this);
    {
        std::lock_guard lock(lock_);
        outstanding_.emplace(tag, request);
    }
    // Holds the connection until the request is answered, however late.
    request->SetCompletionRoutine([self = shared_from_this(), tag, held, answered](Request& done) {
        if (answered) self->SendCompleted(tag, done);
        {
            std::lock_guard lock(self->lock_);
            self->outstanding_.erase(tag);
        }
        self->limits_.ReleaseCall(self->peer_.uid, held);
    });
    const NTSTATUS status = driver_.Dispatch(*device_, *request);
    if (status != STATUS_PENDING && !request->IsCompleted()) {
        request->Complete(status, 0);  // a routine that forgot to complete
    } else if (noted && !request->IsCompleted()) {
        SendPending(tag);
    }
    return true;
}

void HostConnection::Stop() {
    if (peer_.uid != 0) {
        SendStatus(static_cast<uint8_t>(wire::Kind::Stopping), STATUS_ACCESS_DENIED);
        return;
    }
    SendStatus(static_cast<uint8_t>(wire::Kind::Stopping), STATUS_SUCCESS);
    onStop_();
}

void HostConnection::Close() {
    std::vector<std::thread> readers;
    {
        std::lock_guard held(lock_);
        closing_ = true;  // no call is taken from here on
        readers.swap(readers_);
    }
    ::shutdown(fd_, SHUT_RD);
    CancelOutstanding();  // frees dispatches that wait on the connection's own calls
    for (auto& reader : readers) {
        reader.join();  // lets every dispatch in progress finish
    }
    // A call taken just before closing may have been queued in the driver
    // after the first sweep: nothing of the connection may stay queued.
    CancelOutstanding();
    if (device_) {
        for (MajorFunction major : {MajorFunction::Cleanup, MajorFunction::Close}) {
            auto request = Request::Plain(major, RequesterFor(0), this);
            driver_.Dispatch(*device_, *request);
        }
    }
    // What is still queued for the client (the cancelled calls' completions)
    // goes out first; a user's client gets its drain time for it.
    sender_.Finish();
    // Only now: a client closing its handle waits for this end of the socket.
    ::shutdown(fd_, SHUT_RDWR);
}

void HostConnection::CancelOutstanding() {
    std::vector<std::shared_ptr<Request>> pending;
    {
        std::lock_guard held(lock_);
        for (auto& [tag, request] : outstanding_) {
            pending.push_back(request);
        }
    }
    for (auto& request : pending) {
        request->Cancel();
    }
}

void HostConnection::SendStatus(uint8_t kind, int32_t status) {
    const wire::StatusMessage message{kind, status};
    sender_.Send(wire::BytesOf(message));
}

void HostConnection::SendCompleted(uint64_t tag, Request& request) {
    const std::span<const uint8_t> output = request.ReturnedOutput();
    const std::shared_ptr<const Requester>& onBehalf = request.OnBehalfOf();
    const wire::Kind kind = onBehalf ? wire::Kind::CompletedOnBehalf : wire::Kind::Completed;
    const wire::CompletedHeader head{static_cast<uint8_t>(kind), tag, request.status(), request.information(),
                                     static_cast<uint32_t>(output.size())};
    if (!onBehalf) {
        sender_.Send(wire::BytesOf(head), output);
        return;
    }
    const std::vector<uint32_t> none;
    const std::vector<uint32_t>& groups = onBehalf->groups ? *onBehalf->groups : none;
    const wire::RequesterNote note{onBehalf->pid, onBehalf->uid, onBehalf->gid,
                                   static_cast<uint32_t>(std::min<size_t>(groups.size(), wire::kMaxNoteGroups))};
    const std::span<const uint8_t> parts[] = {
        wire::BytesOf(head),
        output,
        wire::BytesOf(note),
        {reinterpret_cast<const uint8_t*>(groups.data()), size_t{note.groupCount} * sizeof(uint32_t)}};
    sender_.Send(parts);
}

void HostConnection::SendPending(uint64_t tag) {
    const wire::PendingMessage message{static_cast<uint8_t>(wire::Kind::Pending), tag};
    sender_.Send(wire::BytesOf(message));
}

}  // namespace cvdrv::host
