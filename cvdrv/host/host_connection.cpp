#include "cvdrv/host/host_connection.h"

#include <unistd.h>

#include <string>

#include "platform/base/text.h"
#include "platform/devio/wire_protocol.h"
#include "platform/kernel/object_namespace.h"
#include "platform/memory/locked_memory.h"

namespace cvdrv::host {

using namespace cv::kernel;
namespace wire = cv::devio::wire;

namespace {
// Client threads with a lane of their own; more share lanes.
constexpr size_t kMaxLanes = 64;
// Calls one handle may have outstanding; more are refused at once, so a
// client cannot make the host hold buffers without bound.
constexpr size_t kMaxOutstanding = 256;
}  // namespace

class HostConnection::Lane {
public:
    Lane() : thread_([this] { Run(); }) {}
    ~Lane() {
        {
            std::lock_guard held(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> work) {
        std::lock_guard held(lock_);
        work_.push_back(std::move(work));
        changed_.notify_all();
    }

private:
    void Run() {
        std::unique_lock held(lock_);
        for (;;) {
            changed_.wait(held, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;
            auto work = std::move(work_.front());
            work_.pop_front();
            held.unlock();
            work();
            held.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

HostConnection::HostConnection(int fd, const ucred& peer, DriverObject& driver, std::function<void()> onStop)
    : fd_(fd), peer_(peer), driver_(driver), onStop_(std::move(onStop)) {}

HostConnection::~HostConnection() { ::close(fd_); }

Requester HostConnection::RequesterFor(uint64_t threadId) const {
    return Requester{static_cast<uint32_t>(peer_.pid), threadId, peer_.uid, peer_.gid};
}

void HostConnection::Disconnect() { ::shutdown(fd_, SHUT_RDWR); }

void HostConnection::Serve() {
    std::vector<uint8_t> body;
    bool serving = wire::ReadFrame(fd_, body);
    if (serving && body[0] == static_cast<uint8_t>(wire::Kind::Stop)) {
        Stop();
        serving = false;
    } else if (serving) {
        serving = body[0] == static_cast<uint8_t>(wire::Kind::Open) && Open(body);
    }
    while (serving && wire::ReadFrame(fd_, body)) {
        // Anything but a well-formed call ends the connection: the client
        // does not speak our protocol.
        serving = body[0] == static_cast<uint8_t>(wire::Kind::Control) && Control(body);
        cv::mem::SecureWipe(body.data(), body.size());  // the request has its own copy
    }
    Close();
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

bool HostConnection::Control(std::span<const uint8_t> body) {
    wire::ControlHeader head{};
    if (!wire::ReadHeader(body, head) || head.inputLength > wire::kMaxInput ||
        head.inputLength != body.size() - sizeof(head) || head.outputCapacity > wire::kMaxOutput) {
        return false;
    }
    const uint64_t tag = head.tag;
    {
        std::lock_guard held(lock_);
        if (outstanding_.count(tag) != 0) {
            return false;  // a tag still in use: the client lost track of its calls
        }
        if (outstanding_.size() >= kMaxOutstanding) {
            const wire::CompletedHeader refused{static_cast<uint8_t>(wire::Kind::Completed), tag,
                                                STATUS_INSUFFICIENT_RESOURCES, 0, 0};
            std::lock_guard sending(sendLock_);
            return wire::WriteFrame(fd_, wire::BytesOf(refused));
        }
    }
    auto request = Request::DeviceControl(head.code, body.subspan(sizeof(head)), head.outputCapacity,
                                          RequesterFor(head.threadId), this);
    {
        std::lock_guard held(lock_);
        outstanding_.emplace(tag, request);
    }
    // Holds the connection until the request is answered, however late.
    request->SetCompletionRoutine([self = shared_from_this(), tag](Request& done) {
        self->SendCompleted(tag, done);
        std::lock_guard held(self->lock_);
        self->outstanding_.erase(tag);
    });
    LaneFor(head.threadId).Post([this, request, tag] {
        const NTSTATUS status = driver_.Dispatch(*device_, *request);
        if (status != STATUS_PENDING && !request->IsCompleted()) {
            request->Complete(status, 0);  // a routine that forgot to complete
        } else if (!request->IsCompleted()) {
            SendPending(tag);
        }
    });
    return true;
}

HostConnection::Lane& HostConnection::LaneFor(uint64_t threadId) {
    std::lock_guard held(lock_);
    auto found = lanes_.find(threadId);
    if (found != lanes_.end()) {
        return *found->second;
    }
    if (lanes_.size() < kMaxLanes) {
        return *lanes_.emplace(threadId, std::make_unique<Lane>()).first->second;
    }
    auto shared = lanes_.begin();
    std::advance(shared, threadId % lanes_.size());
    return *shared->second;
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
    std::map<uint64_t, std::unique_ptr<Lane>> lanes;
    {
        std::lock_guard held(lock_);
        lanes.swap(lanes_);
    }
    lanes.clear();  // lets every dispatch in progress finish
    if (device_) {
        for (MajorFunction major : {MajorFunction::Cleanup, MajorFunction::Close}) {
            auto request = Request::Plain(major, RequesterFor(0), this);
            driver_.Dispatch(*device_, *request);
        }
    }
    // Only now: a client closing its handle waits for this end of the socket.
    ::shutdown(fd_, SHUT_RDWR);
}

void HostConnection::SendStatus(uint8_t kind, int32_t status) {
    const wire::StatusMessage message{kind, status};
    std::lock_guard held(sendLock_);
    wire::WriteFrame(fd_, wire::BytesOf(message));
}

void HostConnection::SendCompleted(uint64_t tag, Request& request) {
    const std::span<const uint8_t> output = request.ReturnedOutput();
    const wire::CompletedHeader head{static_cast<uint8_t>(wire::Kind::Completed), tag, request.status(),
                                     request.information(), static_cast<uint32_t>(output.size())};
    std::lock_guard held(sendLock_);
    wire::WriteFrame(fd_, wire::BytesOf(head), output);
}

void HostConnection::SendPending(uint64_t tag) {
    const wire::PendingMessage message{static_cast<uint8_t>(wire::Kind::Pending), tag};
    std::lock_guard held(sendLock_);
    wire::WriteFrame(fd_, wire::BytesOf(message));
}

}  // namespace cvdrv::host
