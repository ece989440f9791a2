#include "platform/devio/device_handle.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/status_to_win32.h"
#include "platform/devio/frame_reader.h"
#include "platform/devio/wire_protocol.h"
#include "platform/kernel/system_thread.h"
#include "platform/memory/locked_memory.h"

namespace cv::devio {

using namespace cv::kernel;

namespace {

constexpr uint32_t kErrorIoIncomplete = 996;

// A connection to the driver host; -1 with the last error set.
int ConnectToHost() {
    const std::string path = wire::HostSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        SetLastError(win32::kFilenameExcedRange);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        SetLastError(win32::kFileNotFound);  // no driver host: no such device
        return -1;
    }
    wire::WidenSendBuffer(fd);
    return fd;
}

// Sends a one-message request and reads the host's status answer.
bool Exchange(int fd, std::span<const uint8_t> head, std::span<const uint8_t> payload, wire::Kind answer,
              NTSTATUS& status) {
    std::vector<uint8_t> body;
    wire::StatusMessage reply{};
    if (!wire::WriteFrame(fd, head, payload) || !wire::ReadFrame(fd, body) || !wire::ReadHeader(body, reply) ||
        reply.kind != static_cast<uint8_t>(answer)) {
        return false;
    }
    status = reply.status;
    return true;
}

}  // namespace

// The caller waits on the call's own state, not on the handle's lock: many
// threads wait on one handle, and each wakes without queueing for the lock.
struct DeviceHandle::Call {
    enum State : int { kSent, kPending, kDone };
    void* output = nullptr;
    uint32_t capacity = 0;
    Overlapped* overlapped = nullptr;
    // Set once the driver has pended the call: from then on the reader, not
    // the caller, finishes an overlapped call (exactly one completion).
    bool wentPending = false;
    NTSTATUS status = STATUS_PENDING;
    uint32_t information = 0;
    std::optional<CallRequester> onBehalfOf;
    // Changed last: what is above is written before and read after it.
    std::atomic<int> state{kSent};

    void Become(int next) {
        state.store(next, std::memory_order_release);
        state.notify_all();
    }
    // Until the call is done or, for an overlapped call, pending.
    void Wait(bool overlappedCall) {
        for (int now = state.load(std::memory_order_acquire); now != kDone && !(overlappedCall && now == kPending);
             now = state.load(std::memory_order_acquire)) {
            state.wait(now, std::memory_order_acquire);
        }
    }
};

std::unique_ptr<DeviceHandle> DeviceHandle::Open(std::string_view name) {
    if (name.empty() || name.size() > wire::kMaxName) {
        SetLastError(win32::kInvalidParameter);
        return nullptr;
    }
    const int fd = ConnectToHost();
    if (fd < 0) {
        return nullptr;
    }
    const wire::OpenHeader head{static_cast<uint8_t>(wire::Kind::Open), static_cast<uint32_t>(name.size())};
    NTSTATUS status = STATUS_SUCCESS;
    if (!Exchange(fd, wire::BytesOf(head), {reinterpret_cast<const uint8_t*>(name.data()), name.size()},
                  wire::Kind::Opened, status) ||
        !NT_SUCCESS(status)) {
        ::close(fd);
        SetLastError(NT_SUCCESS(status) ? win32::kGenFailure : Win32ErrorFromStatus(status));
        return nullptr;
    }
    std::unique_ptr<DeviceHandle> handle(new DeviceHandle(fd));
    handle->reader_ = std::thread([raw = handle.get()] { raw->ReadCompletions(); });
    return handle;
}

DeviceHandle::DeviceHandle(int fd) : fd_(fd), frames_(fd) {}

DeviceHandle::~DeviceHandle() { Close(); }

void DeviceHandle::Close() {
    std::lock_guard closing(closeLock_);
    if (fd_ < 0) {
        return;
    }
    {
        std::lock_guard held(lock_);
        closed_ = true;
    }
    // Like closing a handle on Windows, this returns once the driver has
    // cancelled the handle's outstanding calls: the host closes its side only
    // after that. A host that does not answer in time is cut off.
    ::shutdown(fd_, SHUT_WR);
    {
        std::unique_lock held(lock_);
        if (!readerEndedChanged_.wait_for(held, std::chrono::seconds(5), [this] { return readerEnded_; })) {
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    std::vector<std::thread> more;
    {
        std::lock_guard held(lock_);
        more.swap(moreReaders_);
    }
    for (auto& reader : more) {
        reader.join();  // lets what they serve finish
    }
    ::close(fd_);
    fd_ = -1;
}

void DeviceHandle::AssociateCompletionPort(CompletionPort& port, uint64_t key) {
    std::lock_guard held(lock_);
    port_ = &port;
    portKey_ = key;
}

void DeviceHandle::ServeCompletionsOnReaders(Serve serve, size_t maxThreads) {
    std::lock_guard held(lock_);
    serve_ = std::move(serve);
    maxReaders_ = std::max<size_t>(maxThreads, 1);
}

void DeviceHandle::KeepOneReading() {
    std::lock_guard held(lock_);
    --notServing_;
    if (closed_ || notServing_ > 0 || 1 + moreReaders_.size() >= maxReaders_) return;
    ++notServing_;
    moreReaders_.emplace_back([this] { ReadCompletions(); });
}

bool DeviceHandle::IsConnected() {
    std::lock_guard held(lock_);
    return !closed_;
}

bool DeviceHandle::Result(Call& call, uint32_t* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = call.information;
    }
    SetLastError(Win32ErrorFromStatus(call.status));
    // Warnings (STATUS_BUFFER_OVERFLOW) fail the call too, with their data returned.
    return call.status >= 0;
}

namespace {

bool ValidCall(const void* input, uint32_t inputLength, const void* output, uint32_t outputCapacity) {
    if (inputLength > wire::kMaxInput || outputCapacity > wire::kMaxOutput || (inputLength != 0 && input == nullptr) ||
        (outputCapacity != 0 && output == nullptr)) {
        SetLastError(win32::kInvalidParameter);
        return false;
    }
    return true;
}

void ResetOverlapped(Overlapped& overlapped) {
    overlapped.completed = false;
    overlapped.status = STATUS_PENDING;
    overlapped.bytesTransferred = 0;
    overlapped.onBehalfOf.reset();
    overlapped.done.Reset();
    if (overlapped.event != nullptr) {
        overlapped.event->Reset();
    }
}

}  // namespace

uint64_t DeviceHandle::Register(const std::shared_ptr<Call>& call) {
    const uint64_t tag = nextTag_.fetch_add(1);
    std::lock_guard held(lock_);
    if (closed_) {
        SetLastError(win32::kInvalidHandle);
        return 0;
    }
    if (call) {
        calls_[tag] = call;
    }
    return tag;
}

namespace {

wire::ControlHeader HeaderOf(wire::Kind kind, uint64_t tag, uint32_t code, uint32_t inputLength,
                             uint32_t outputCapacity) {
    return {static_cast<uint8_t>(kind), tag, code, CurrentThreadId(), outputCapacity, inputLength};
}

std::span<const uint8_t> InputOf(const void* input, uint32_t inputLength) {
    return {static_cast<const uint8_t*>(input), inputLength};
}

}  // namespace

bool DeviceHandle::SendCall(wire::Kind kind, uint64_t tag, uint32_t code, const void* input, uint32_t inputLength,
                            uint32_t outputCapacity) {
    const wire::ControlHeader head = HeaderOf(kind, tag, code, inputLength, outputCapacity);
    std::lock_guard held(sendLock_);
    return wire::WriteFrame(fd_, wire::BytesOf(head), InputOf(input, inputLength));
}

bool DeviceHandle::Unsent(uint64_t tag, Call& call) {
    std::lock_guard held(lock_);
    if (calls_.erase(tag) == 0) {
        return false;
    }
    call.status = STATUS_CANCELLED;  // the host went away
    call.Become(Call::kDone);
    return true;
}

bool DeviceHandle::DeviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                   uint32_t outputCapacity, uint32_t* bytesReturned, Overlapped* overlapped) {
    if (!ValidCall(input, inputLength, output, outputCapacity)) {
        return false;
    }
    auto call = std::make_shared<Call>();
    call->output = output;
    call->capacity = outputCapacity;
    call->overlapped = overlapped;
    if (overlapped != nullptr) {
        ResetOverlapped(*overlapped);
    }
    const uint64_t tag = Register(call);
    if (tag == 0) {
        return false;
    }
    if (!SendCall(wire::Kind::Control, tag, code, input, inputLength, outputCapacity)) {
        Unsent(tag, *call);
    }
    // Wait until the driver has completed the call, or, for an overlapped
    // call, queued it.
    call->Wait(overlapped != nullptr);
    // A pended call may already be done when the caller wakes: the reader has
    // then finished it, so the caller only reports it pending.
    if (overlapped != nullptr && call->wentPending) {
        SetLastError(win32::kIoPending);
        return false;
    }
    if (overlapped != nullptr) {
        Finish(*call, NT_SUCCESS(call->status));  // completed at once: a port hears only of success
    }
    return Result(*call, bytesReturned);
}

std::shared_ptr<DeviceHandle::Call> DeviceHandle::StartedCall(void* output, uint32_t outputCapacity,
                                                              Overlapped& overlapped) {
    auto call = std::make_shared<Call>();
    call->output = output;
    call->capacity = outputCapacity;
    call->overlapped = &overlapped;
    ResetOverlapped(overlapped);
    // Counted as pended from the start: the reader finishes it however the
    // driver ends it, so the caller needs no answer to go on.
    call->wentPending = true;
    call->state.store(Call::kPending);
    return call;
}

bool DeviceHandle::StartControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                uint32_t outputCapacity, Overlapped& overlapped) {
    if (!ValidCall(input, inputLength, output, outputCapacity)) {
        return false;
    }
    auto call = StartedCall(output, outputCapacity, overlapped);
    const uint64_t tag = Register(call);
    if (tag == 0) {
        return false;
    }
    // Its Pending note would tell this side nothing.
    if (SendCall(wire::Kind::ControlNoPending, tag, code, input, inputLength, outputCapacity) || !Unsent(tag, *call)) {
        return true;
    }
    SetLastError(Win32ErrorFromStatus(STATUS_CANCELLED));
    return false;
}

bool DeviceHandle::PostControl(uint32_t code, const void* input, uint32_t inputLength) {
    if (!ValidCall(input, inputLength, nullptr, 0)) {
        return false;
    }
    // Not registered, and sent as a call the host answers with nothing.
    const uint64_t tag = Register(nullptr);
    if (tag == 0) {
        return false;
    }
    if (!SendCall(wire::Kind::ControlNoAnswer, tag, code, input, inputLength, 0)) {
        SetLastError(Win32ErrorFromStatus(STATUS_CANCELLED));
        return false;
    }
    return true;
}

bool DeviceHandle::StartAndPostControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                       uint32_t outputCapacity, Overlapped& overlapped, const PostedCall& posted) {
    if (!ValidCall(posted.input, posted.inputLength, nullptr, 0) ||
        !ValidCall(input, inputLength, output, outputCapacity)) {
        return false;
    }
    const uint32_t length = sizeof(wire::ControlHeader) + inputLength;
    const uint32_t postLength = sizeof(wire::ControlHeader) + posted.inputLength;
    if (1 + sizeof(length) + length + sizeof(postLength) + postLength > wire::kMaxFrame) {
        // Too long for one frame: two. The posted call's failure is not
        // heard, as PostControl's is not.
        const bool started = StartControl(code, input, inputLength, output, outputCapacity, overlapped);
        PostControl(posted.code, posted.input, posted.inputLength);
        return started;
    }
    const uint64_t postTag = Register(nullptr);
    if (postTag == 0) {
        return false;
    }
    auto call = StartedCall(output, outputCapacity, overlapped);
    const uint64_t tag = Register(call);
    if (tag == 0) {
        return false;
    }
    // One frame of two calls: the started one first (a quick one: the host
    // queues it), then the posted one, which ends the frame, so the host
    // takes its input (an answer's data) as its buffer without a copy.
    const uint8_t kind = static_cast<uint8_t>(wire::Kind::Calls);
    const wire::ControlHeader head = HeaderOf(wire::Kind::ControlNoPending, tag, code, inputLength, outputCapacity);
    const wire::ControlHeader postHead =
        HeaderOf(wire::Kind::ControlNoAnswer, postTag, posted.code, posted.inputLength, 0);
    const std::span<const uint8_t> parts[] = {{&kind, 1},
                                              wire::BytesOf(length),
                                              wire::BytesOf(head),
                                              InputOf(input, inputLength),
                                              wire::BytesOf(postLength),
                                              wire::BytesOf(postHead),
                                              InputOf(posted.input, posted.inputLength)};
    bool sent = false;
    {
        std::lock_guard held(sendLock_);
        sent = wire::WriteFrameParts(fd_, parts);
    }
    if (sent || !Unsent(tag, *call)) {
        return true;
    }
    SetLastError(Win32ErrorFromStatus(STATUS_CANCELLED));
    return false;
}

void DeviceHandle::Finish(Call& call, bool postToPort) {
    Overlapped* overlapped = call.overlapped;
    overlapped->status = call.status;
    overlapped->bytesTransferred = call.information;
    overlapped->onBehalfOf = std::move(call.onBehalfOf);
    overlapped->completed = true;
    overlapped->done.Set();
    if (overlapped->event != nullptr) {
        overlapped->event->Set();
    }
    CompletionPort* port = nullptr;
    uint64_t key = 0;
    {
        std::lock_guard held(lock_);
        port = port_;
        key = portKey_;
    }
    if (postToPort && port != nullptr) {
        port->PostQueuedCompletionStatus(call.information, key, overlapped);
    }
}

void DeviceHandle::ReadCompletions() {
    ByteBuffer body;
    // Held from frame to frame: it changes hands only when this thread goes
    // to serve a completion, so other frames wake no other thread.
    std::unique_lock reading(readLock_, std::defer_lock);
    for (;;) {
        if (!reading.owns_lock()) reading.lock();
        if (readEnded_) {
            return;  // another thread saw the end and ends the calls
        }
        if (frames_.Next(body) && HandleFrame(body, reading)) {
            continue;
        }
        // Closed, broken, or not our protocol: the connection is done.
        if (!reading.owns_lock()) reading.lock();
        readEnded_ = true;
        break;
    }
    reading.unlock();
    EndCalls();
}

bool DeviceHandle::HandleFrame(ByteBuffer& body, std::unique_lock<std::mutex>& reading) {
    if (body[0] == static_cast<uint8_t>(wire::Kind::Pending)) {
        wire::PendingMessage pending{};
        if (!wire::ReadHeader(body, pending)) return false;
        std::shared_ptr<Call> call;
        {
            std::lock_guard held(lock_);
            const uint64_t tag = pending.tag;  // packed: read by value
            auto found = calls_.find(tag);
            if (found != calls_.end() && found->second->state.load() == Call::kSent) {
                call = found->second;
                call->wentPending = true;
            }
        }
        if (call) call->Become(Call::kPending);
        return true;
    }
    const bool onBehalf = body[0] == static_cast<uint8_t>(wire::Kind::CompletedOnBehalf);
    const bool understood = Complete(body, reading);
    // The frame of a call made on behalf of another requester carried a
    // mount request, key material and all: not left in this buffer.
    if (onBehalf) cv::mem::SecureWipe(body.data(), body.size());
    return understood;
}

void DeviceHandle::EndCalls() {
    std::map<uint64_t, std::shared_ptr<Call>> left;
    {
        std::lock_guard held(lock_);
        left.swap(calls_);
        closed_ = true;
    }
    for (auto& [tag, call] : left) {
        call->status = STATUS_CANCELLED;
        call->information = 0;
        const bool wasPending = call->state.load() == Call::kPending;
        call->Become(Call::kDone);
        if (wasPending && call->overlapped != nullptr) {
            Finish(*call, true);
        }
    }
    std::lock_guard held(lock_);
    readerEnded_ = true;
    readerEndedChanged_.notify_all();
}

namespace {

// The requester note of a CompletedOnBehalf frame; false when it does not
// fill the rest of the frame exactly.
bool ReadRequesterNote(std::span<const uint8_t> note, CallRequester& out) {
    wire::RequesterNote head{};
    if (!wire::ReadHeader(note, head) || head.groupCount > wire::kMaxNoteGroups ||
        note.size() - sizeof(head) != size_t{head.groupCount} * sizeof(uint32_t)) {
        return false;
    }
    out.pid = head.pid;
    out.uid = head.uid;
    out.gid = head.gid;
    out.groups.resize(head.groupCount);
    // An empty vector's data() may be null, which memcpy must not be given.
    if (head.groupCount != 0) std::memcpy(out.groups.data(), note.data() + sizeof(head), note.size() - sizeof(head));
    return true;
}

}  // namespace

bool DeviceHandle::Complete(std::span<const uint8_t> body, std::unique_lock<std::mutex>& reading) {
    wire::CompletedHeader completed{};
    const bool onBehalf = body[0] == static_cast<uint8_t>(wire::Kind::CompletedOnBehalf);
    if ((body[0] != static_cast<uint8_t>(wire::Kind::Completed) && !onBehalf) || !wire::ReadHeader(body, completed) ||
        completed.outputLength > body.size() - sizeof(completed)) {
        return false;
    }
    const std::span<const uint8_t> output = body.subspan(sizeof(completed), completed.outputLength);
    const std::span<const uint8_t> rest = body.subspan(sizeof(completed) + output.size());
    std::optional<CallRequester> requester;
    if (onBehalf ? !ReadRequesterNote(rest, requester.emplace()) : !rest.empty()) return false;
    std::shared_ptr<Call> call;
    bool serveHere = false;
    {
        std::lock_guard held(lock_);
        const uint64_t tag = completed.tag;  // packed: read by value
        auto found = calls_.find(tag);
        if (found == calls_.end()) return true;
        call = found->second;
        calls_.erase(found);
        serveHere = static_cast<bool>(serve_);
    }
    // Out of the table, the call is the reader's alone until it is marked
    // done: its output is copied without holding up other calls.
    // Never past the caller's buffer, whatever the host says.
    const size_t length = std::min<size_t>(output.size(), call->capacity);
    if (length != 0) {
        std::memcpy(call->output, output.data(), length);
    }
    call->information = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{completed.information}, length));
    call->status = completed.status;
    call->onBehalfOf = std::move(requester);
    const bool wasPending = call->state.load() == Call::kPending;
    call->Become(Call::kDone);
    if (wasPending && call->overlapped != nullptr) {
        Finish(*call, !serveHere);
        if (serveHere) {
            reading.unlock();
            KeepOneReading();
            serve_(*call->overlapped);
            std::lock_guard held(lock_);
            ++notServing_;
        }
    }
    return true;
}

bool GetOverlappedResult(Overlapped& overlapped, uint32_t* bytesTransferred, bool wait) {
    if (!overlapped.completed) {
        if (!wait) {
            SetLastError(kErrorIoIncomplete);
            return false;
        }
        overlapped.done.Wait(Timeout::Infinite());
    }
    if (bytesTransferred != nullptr) {
        *bytesTransferred = overlapped.bytesTransferred;
    }
    SetLastError(Win32ErrorFromStatus(overlapped.status));
    return overlapped.status >= 0;
}

bool CompletionPort::GetQueuedCompletionStatus(uint32_t timeoutMs, uint32_t& bytes, uint64_t& key,
                                               Overlapped*& overlapped) {
    std::unique_lock held(lock_);
    auto ready = [this] { return !packets_.empty(); };
    if (timeoutMs == 0xFFFFFFFF) {
        changed_.wait(held, ready);
    } else if (!changed_.wait_for(held, std::chrono::milliseconds(timeoutMs), ready)) {
        overlapped = nullptr;
        SetLastError(win32::kWaitTimeout);
        return false;
    }
    const Packet packet = packets_.front();
    packets_.pop_front();
    bytes = packet.bytes;
    key = packet.key;
    overlapped = packet.overlapped;
    if (overlapped != nullptr && overlapped->status < 0) {
        SetLastError(Win32ErrorFromStatus(overlapped->status));
        return false;
    }
    return true;
}

void CompletionPort::PostQueuedCompletionStatus(uint32_t bytes, uint64_t key, Overlapped* overlapped) {
    std::lock_guard held(lock_);
    packets_.push_back({bytes, key, overlapped});
    changed_.notify_one();
}

uint32_t StopDriverHost() {
    const int fd = ConnectToHost();
    if (fd < 0) {
        return GetLastError();
    }
    const uint8_t kind = static_cast<uint8_t>(wire::Kind::Stop);
    NTSTATUS status = STATUS_SUCCESS;
    const bool answered = Exchange(fd, {&kind, 1}, {}, wire::Kind::Stopping, status);
    ::close(fd);
    return answered ? Win32ErrorFromStatus(status) : win32::kGenFailure;
}

}  // namespace cv::devio
