#include "cvguard/server/inverted_call_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cvguard/service_logger.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"

namespace {

// Completion keys of the server's port.
constexpr uint64_t kDeviceKey = 1;  // a slot's call completed in the driver
constexpr uint64_t kStopKey = 2;

// The prefix in front of a later reply: tag, pooled flag, then the call id
// right before the reply so that both go out as one input.
constexpr uint32_t kOutputTag = 0x49636266;  // 'Icbf'
constexpr uint32_t kOutputPrefix = 12;

struct OutputPrefix {
    uint32_t tag;
    uint32_t pooled;
    uint32_t callId;
};
static_assert(sizeof(OutputPrefix) == kOutputPrefix);

OutputPrefix* PrefixOf(uint8_t* reply) { return reinterpret_cast<OutputPrefix*>(reply - kOutputPrefix); }

constexpr std::chrono::milliseconds kDevicePoll{100};

// Opens the device, trying again while it does not exist yet, up to `wait`;
// null with the last error of the last try.
std::unique_ptr<cv::devio::DeviceHandle> OpenDevice(const char* name, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (bool logged = false;; logged = true) {
        auto device = cv::devio::DeviceHandle::Open(name);
        if (device || cv::GetLastError() != cv::win32::kFileNotFound || std::chrono::steady_clock::now() >= deadline) {
            return device;
        }
        if (!logged) CVGUARD_LOG("Start: %s cannot be opened yet, waiting for the driver\n", name);
        std::this_thread::sleep_for(kDevicePoll);
    }
}

}  // namespace

CInvertedCallServer::~CInvertedCallServer() { Stop(); }

bool CInvertedCallServer::Start() { return StartWithin(kDeviceWait); }

bool CInvertedCallServer::StartWithin(std::chrono::milliseconds deviceWait) {
    if (started_) return false;
    connections_.clear();
    auto first = OpenDevice(kDeviceName, deviceWait);
    if (!first) {
        CVGUARD_LOG("Start: cannot open %s, 0x%X\n", kDeviceName, cv::GetLastError());
        return false;
    }
    connections_.push_back(std::move(first));
    if (!OpenMoreConnections()) {
        CVGUARD_LOG("Start: cannot open %s again, 0x%X\n", kDeviceName, cv::GetLastError());
        connections_.clear();
        return false;
    }
    stopping_ = false;
    lostReported_ = false;
    replyPool_.SetItemSize(kReplyPoolItemSize);
    contextPool_.SetItemSize(sizeof(CallContext));
    armed_ = std::promise<uint32_t>();
    std::future<uint32_t> armed = armed_.get_future();
    started_ = true;
    try {
        serverThread_ = std::thread([this] { ServerThread(); });
    } catch (const std::system_error&) {
        connections_.clear();
        started_ = false;
        return false;
    }
    const uint32_t error = armed.get();
    if (error == cv::win32::kSuccess) return true;
    // The server thread has closed the device and is ending.
    CVGUARD_LOG("Start: the get-requests could not be queued in the driver, 0x%X\n", error);
    Release();
    cv::SetLastError(error);
    return false;
}

bool CInvertedCallServer::OpenMoreConnections() {
    while (connections_.size() < kConnections) {
        auto more = cv::devio::DeviceHandle::Open(kDeviceName);
        if (!more) return false;
        connections_.push_back(std::move(more));
    }
    for (size_t i = 0; i < connections_.size(); ++i) {
        // The slots go to the connections in turn.
        const size_t slots = (kPendingCalls - i + connections_.size() - 1) / connections_.size();
        ServeOnReaders(*connections_[i], slots);
    }
    return true;
}

void CInvertedCallServer::ServeOnReaders(cv::devio::DeviceHandle& connection, size_t slots) {
    connection.AssociateCompletionPort(port_, kDeviceKey);
    // A call comes to the thread that read it off its connection, with no
    // hand-over on its way. Every thread serving holds the request of one of
    // the connection's slots, so with one thread more than those slots one
    // is always left to read the answers that a serving thread may wait for
    // (a mount's calls to the driver).
    connection.ServeCompletionsOnReaders(
        [this](cv::devio::Overlapped& done) {
            if (RequestSlot* slot = SlotOf(&done)) ProcessRequest(*slot, done.status >= 0, done.bytesTransferred);
        },
        slots + 1);
}

void CInvertedCallServer::Stop() {
    if (!started_) return;
    stopping_ = true;
    port_.PostQueuedCompletionStatus(0, kStopKey, nullptr);
    Release();
}

bool CInvertedCallServer::Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                  uint32_t outputCapacity, uint32_t* returned) {
    return !connections_.empty() &&
           connections_.front()->DeviceIoControl(code, input, inputLength, output, outputCapacity, returned);
}

void CInvertedCallServer::CheckConnection() {
    const bool connected = std::all_of(connections_.begin(), connections_.end(),
                                       [](const auto& connection) { return connection->IsConnected(); });
    if (stopping_ || connected || lostReported_.exchange(true)) return;
    CVGUARD_LOG("The connection to the driver closed: the server ends\n");
    if (lost_) lost_();
}

void CInvertedCallServer::Release() {
    if (serverThread_.joinable()) serverThread_.join();
    connections_.clear();
    replyPool_.FreeAll();
    contextPool_.FreeAll();
    started_ = false;
}

void CInvertedCallServer::ServerThread() {
    CVGUARD_LOG("Server thread started, instance=%p\n", static_cast<void*>(this));
    CancelStaleCalls();
    const uint32_t armed = ArmSlots();
    armed_.set_value(armed);
    if (armed == cv::win32::kSuccess) {
        // Without more threads this one still serves alone.
        if (dequeuers_.Start()) {
            for (size_t i = 0; i < dequeuers_.threadCount(); ++i) dequeuers_.QueueWork(DequeueCompletions, this);
        }
        DequeueCompletions();
        dequeuers_.Stop();
    }
    // The driver completes what is pending as cancelled and notes that the
    // service went away; the workers then finish their answers.
    for (auto& connection : connections_) connection->Close();
    // The passed-on stop packet and the cancelled calls are not for a restart.
    uint32_t bytes = 0;
    uint64_t key = 0;
    cv::devio::Overlapped* overlapped = nullptr;
    while (port_.GetQueuedCompletionStatus(0, bytes, key, overlapped) || overlapped != nullptr) {
    }
    OnStop();
    slots_.clear();
    buffers_ = cv::mem::UndumpedBuffer();  // wiped as it goes
}

void CInvertedCallServer::DequeueCompletions() {
    for (;;) {
        uint32_t bytes = 0;
        uint64_t key = 0;
        cv::devio::Overlapped* overlapped = nullptr;
        const bool completed = port_.GetQueuedCompletionStatus(0xFFFFFFFF, bytes, key, overlapped);
        if (key == kStopKey) {
            port_.PostQueuedCompletionStatus(0, kStopKey, nullptr);
            return;
        }
        RequestSlot* slot = SlotOf(overlapped);
        if (slot == nullptr) continue;
        ProcessRequest(*slot, key == kDeviceKey && completed, key == kDeviceKey ? bytes : 0);
    }
}

void CInvertedCallServer::DequeueCompletions(void* server) {
    static_cast<CInvertedCallServer*>(server)->DequeueCompletions();
}

void CInvertedCallServer::CancelStaleCalls() {
    uint32_t returned = 0;
    connections_.front()->DeviceIoControl(kCancelAll, nullptr, 0, nullptr, 0, &returned);
}

uint32_t CInvertedCallServer::ArmSlots() {
    if (!OnStart()) {
        CVGUARD_LOG("ArmSlots: the server could not start its workers\n");
        return cv::win32::kGenFailure;
    }
    if (!InitSlots()) return cv::win32::kNotEnoughMemory;
    // The driver finds the service only while it holds enough of these.
    for (auto& slot : slots_) {
        if (!PendRequest(*slot, kGetRequest, 0)) {
            const uint32_t error = cv::GetLastError();
            CVGUARD_LOG("ArmSlots: the driver refused a get-request, 0x%X\n", error);
            return error != cv::win32::kSuccess ? error : uint32_t(cv::win32::kGenFailure);
        }
    }
    return cv::win32::kSuccess;
}

bool CInvertedCallServer::InitSlots() {
    try {
        buffers_ = cv::mem::UndumpedBuffer(size_t{2} * kPendingCalls * kBufferSize);
        for (uint32_t a = 0; a < kPendingCalls; ++a) {
            auto slot = std::make_unique<RequestSlot>();
            slot->replyBuffer = buffers_.data() + size_t{2} * a * kBufferSize;
            slot->requestBuffer = buffers_.data() + (size_t{2} * a + 1) * kBufferSize;
            slot->connection = connections_[a % connections_.size()].get();
            slots_.push_back(std::move(slot));
        }
    } catch (const std::bad_alloc&) {
        CVGUARD_LOG("InitSlots: no memory for the request buffers\n");
        slots_.clear();
        return false;
    }
    return true;
}

RequestSlot* CInvertedCallServer::SlotOf(const cv::devio::Overlapped* overlapped) {
    for (auto& slot : slots_) {
        if (&slot->overlapped == overlapped) return slot.get();
    }
    return nullptr;
}

bool CInvertedCallServer::PendRequest(RequestSlot& slot, uint32_t code, uint32_t inputLength,
                                      const cv::devio::DeviceHandle::PostedCall* answer) {
    uint32_t returned = 0;
    // The state changes first: the completion may be handled before the call returns.
    slot.state = RequestSlot::kInDriver;
    if (code == kGetRequest) {
        // Arming: the driver's refusal is heard here.
        if (slot.connection->DeviceIoControl(code, nullptr, 0, slot.requestBuffer, kBufferSize, &returned,
                                             &slot.overlapped) ||
            cv::GetLastError() == cv::win32::kIoPending) {
            return true;
        }
    } else if (answer != nullptr
                   ? slot.connection->StartAndPostControl(code, slot.replyBuffer, inputLength, slot.requestBuffer,
                                                          kBufferSize, slot.overlapped, *answer)
                   : slot.connection->StartControl(code, slot.replyBuffer, inputLength, slot.requestBuffer, kBufferSize,
                                                   slot.overlapped)) {
        // Re-arming: the answering thread goes on at once, not after a
        // round trip to the driver.
        return true;
    }
    slot.state = RequestSlot::kIdle;
    CheckConnection();
    return false;
}

void CInvertedCallServer::ProcessRequest(RequestSlot& slot, bool completed, uint32_t bytes) {
    switch (slot.state.load()) {
        case RequestSlot::kInDriver: break;
        default:
            CVGUARD_LOG("ProcessRequest: UnknownState\n");
            slot.state = RequestSlot::kIdle;
            PendRequest(slot, kReplyAndGet, kCallIdLength);
            return;
    }
    if (!completed || bytes < kCallIdLength) {
        slot.state = RequestSlot::kIdle;
        PendRequest(slot, kReplyAndGet, kCallIdLength);
        return;
    }
    auto* context = static_cast<CallContext*>(contextPool_.Allocate());
    if (context == nullptr) {
        slot.state = RequestSlot::kIdle;
        PendRequest(slot, kReplyAndGet, kCallIdLength);
        return;
    }
    const auto& onBehalfOf = slot.overlapped.onBehalfOf;
    new (context) CallContext{0, &slot, 0, onBehalfOf ? &*onBehalfOf : nullptr};
    std::memcpy(&context->callId, slot.requestBuffer, kCallIdLength);
    uint32_t replyLength = kBufferSize - kCallIdLength;
    const int result = ProcessInvertedCall(context, slot.requestBuffer + kCallIdLength, bytes - kCallIdLength,
                                           slot.replyBuffer + kCallIdLength, replyLength);
    switch (result) {
        case kReplyReady:
            std::memcpy(slot.replyBuffer, &context->callId, kCallIdLength);
            slot.replyLength = replyLength + kCallIdLength;
            ReturnContext(context);
            slot.state = RequestSlot::kReplyPending;
            PendRequest(slot, kReplyAndGet, slot.replyLength);
            break;
        case kAnsweredLater:
            slot.state = RequestSlot::kIdle;
            PendRequest(slot, kReplyAndGet, kCallIdLength);
            break;
        case kAnsweredLaterHeld: break;  // SendAsyncResponse wakes the slot
        default:
            ReturnContext(context);
            slot.state = RequestSlot::kIdle;
            PendRequest(slot, kReplyAndGet, kCallIdLength);
            break;
    }
}

void CInvertedCallServer::ReturnContext(CallContext* context) {
    context->~CallContext();
    contextPool_.Free(context);
}

uint8_t* CInvertedCallServer::AllocateOutputBuffer(uint32_t length, const CallContext& context) {
    const size_t total = size_t{length} + kOutputPrefix;
    const bool pooled = total <= kReplyPoolItemSize;
    auto* block = static_cast<uint8_t*>(pooled ? replyPool_.Allocate() : std::malloc(total));
    if (block == nullptr) return nullptr;
    const OutputPrefix prefix{kOutputTag, pooled ? 1u : 0u, context.callId};
    std::memcpy(block, &prefix, sizeof(prefix));
    return block + kOutputPrefix;
}

void CInvertedCallServer::FreeOutputBuffer(uint8_t* reply) {
    if (reply == nullptr) return;
    OutputPrefix* prefix = PrefixOf(reply);
    if (prefix->pooled != 0) {
        replyPool_.Free(prefix);
    } else {
        std::free(prefix);
    }
}

void CInvertedCallServer::SendAsyncResponse(CallContext* context, uint32_t length, const uint8_t* reply) {
    RequestSlot* slot = context->slot;
    // Sent without waiting for the driver's confirmation, which the answering
    // thread has no use for: a round trip less before it serves the next call.
    // A held slot is re-armed by the answering thread, so the server thread
    // never waits on the driver for an answer and the answers of many workers
    // re-arm their slots side by side; the answer and the re-arm then go out
    // together, for one receive in the driver host.
    if (context->held != 0) {
        slot->state = RequestSlot::kIdle;
        if (reply == nullptr) {
            PendRequest(*slot, kReplyAndGet, kCallIdLength);
        } else {
            // The call id sits right in front of the reply.
            const cv::devio::DeviceHandle::PostedCall answer{kAsyncReply, reply - kCallIdLength,
                                                             length + kCallIdLength};
            PendRequest(*slot, kReplyAndGet, kCallIdLength, &answer);
        }
    } else if (reply != nullptr) {
        slot->connection->PostControl(kAsyncReply, reply - kCallIdLength, length + kCallIdLength);
    }
    ReturnContext(context);
}

void IcMarkPending(CallContext& context, uint32_t held) {
    context.slot->state = RequestSlot::kHeld;
    context.held = held;
}

uint8_t* IcAllocateOutputBuffer(uint32_t length, CInvertedCallServer& server, const CallContext& context) {
    return server.AllocateOutputBuffer(length, context);
}

void IcFreeOutputBuffer(uint8_t* reply, CInvertedCallServer& server) { server.FreeOutputBuffer(reply); }

void IcSendAsyncResponse(CallContext* context, uint32_t length, const uint8_t* reply, CInvertedCallServer& server) {
    server.SendAsyncResponse(context, length, reply);
}
