#pragma once
// The service side of the driver's inverted calls: a few connections to
// "\\.\cvdrv" (the calls spread over them, so that calls travel and are
// read side by side), a server thread that keeps 63 get-request calls pending;
// a completed one is handed to the derived class on the thread that read it
// off the connection (several at once), which sends a synchronous reply with
// the next get-request; and the means to answer a call later from another
// thread (reply buffers, held slots, asynchronous replies). Neither the
// reply nor the next get-request waits for the driver's word.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "cvguard/call_server.h"
#include "cvguard/server/fixed_buffer_pool.h"
#include "cvguard/server/thread_pool.h"
#include "platform/devio/device_handle.h"
#include "platform/memory/undumped_memory.h"

class CInvertedCallServer;

// Results of ProcessInvertedCall.
enum InvertedCallResult : int {
    kReplyReady = 0,         // the reply length is set; it goes out with the next get-request
    kAnsweredLater = 1,      // the slot may take a new request at once
    kAnsweredLaterHeld = 2,  // the slot's request buffer stays in use until the answer
    kNoReply = 3,            // the request is rejected; nothing is sent
};

// One pending request on the driver, with its buffers.
struct RequestSlot {
    enum State : int { kIdle = 0, kReplyPending = 1, kHeld = 2, kInDriver = 3 };
    std::atomic<int> state{kIdle};
    uint8_t* replyBuffer = nullptr;
    uint32_t replyLength = 0;
    uint8_t* requestBuffer = nullptr;
    cv::devio::DeviceHandle* connection = nullptr;  // where its get-requests and answers go
    cv::devio::Overlapped overlapped;
};

// Handed to the request dispatcher and on to whoever answers the call.
struct CallContext {
    uint32_t held = 0;  // 1: the slot is re-armed only after the answer
    RequestSlot* slot = nullptr;
    uint32_t callId = 0;
    // Whom the driver asks for (the user who sent a mount), as the kernel
    // reported them to the driver; null when the request names nobody. Valid
    // until the slot is armed again.
    const cv::devio::CallRequester* onBehalfOf = nullptr;
};

class CInvertedCallServer : public ICallServer {
public:
    static constexpr const char* kDeviceName = "\\\\.\\cvdrv";
    static constexpr uint32_t kBufferSize = 135536;  // ICG_BUFFER_SIZE
    static constexpr uint32_t kPendingCalls = 63;    // ICG_PENDING_CALLS
    // Each connection is read by threads of its own on both sides, so the
    // pieces of a long transfer travel side by side, not one behind another.
    static constexpr uint32_t kConnections = 8;
    static constexpr uint32_t kCallIdLength = 4;
    static constexpr uint32_t kReplyPoolItemSize = 0x20400;
    static constexpr uint32_t kGetRequest = 0xB37271E6;
    static constexpr uint32_t kReplyAndGet = 0xB372F1EA;
    static constexpr uint32_t kAsyncReply = 0xB372F1EF;
    static constexpr uint32_t kCancelAll = 0xB37271F0;
    // The service manager counts the driver as running as soon as its host
    // process runs, a moment before its device can be opened.
    static constexpr std::chrono::milliseconds kDeviceWait{10000};

    CInvertedCallServer() = default;
    ~CInvertedCallServer() override;
    CInvertedCallServer(const CInvertedCallServer&) = delete;
    CInvertedCallServer& operator=(const CInvertedCallServer&) = delete;

    // StartWithin(kDeviceWait).
    bool Start() override;
    // Connects to the driver, waiting up to deviceWait for its device to
    // appear, and starts the server thread. Returns once every get-request is
    // queued in the driver, so that the driver finds the service from then on.
    // False when already started, or with the last error set when the device
    // does not appear or the driver does not take the get-requests.
    bool StartWithin(std::chrono::milliseconds deviceWait);
    // Ends the server thread (cancelling what is pending in the driver).
    void Stop() override;
    void SetDriverLostHandler(std::function<void()> lost) override { lost_ = std::move(lost); }

    // Answering later (from any thread).
    // A reply of `length` bytes whose call id is already in front of it; null
    // when no memory can be had.
    uint8_t* AllocateOutputBuffer(uint32_t length, const CallContext& context);
    void FreeOutputBuffer(uint8_t* reply);
    // Sends the reply (when there is one), re-arms a held slot and returns
    // the context to its pool. Freeing the reply is the caller's task.
    void SendAsyncResponse(CallContext* context, uint32_t length, const uint8_t* reply);

protected:
    // A call of the server's own to the driver, on its connection; waits for
    // the result (false with the last error set).
    bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputCapacity,
                 uint32_t* returned);

    virtual bool OnStart() = 0;
    virtual void OnStop() = 0;
    // request and reply exclude the call id; replyLength is in/out. Called
    // on several threads at once, one call per slot.
    virtual int ProcessInvertedCall(CallContext* context, uint8_t* request, uint32_t requestLength, uint8_t* reply,
                                    uint32_t& replyLength) = 0;

private:
    void ServerThread();
    // Handles completed calls until the stop packet, which it passes on.
    void DequeueCompletions();
    static void DequeueCompletions(void* server);
    void CancelStaleCalls();
    // Starts the derived server and queues every slot's get-request in the
    // driver; the Win32 error of what failed, else 0.
    uint32_t ArmSlots();
    bool InitSlots();
    // Waits for the server thread and releases what the server holds.
    void Release();
    // Queues the slot's get-request (re-arming: sent together with `answer`
    // when there is one).
    bool PendRequest(RequestSlot& slot, uint32_t code, uint32_t inputLength,
                     const cv::devio::DeviceHandle::PostedCall* answer = nullptr);
    void ProcessRequest(RequestSlot& slot, bool completed, uint32_t bytes);
    void ReturnContext(CallContext* context);
    RequestSlot* SlotOf(const cv::devio::Overlapped* overlapped);
    // Opens the connections after the first and sets up how each serves.
    bool OpenMoreConnections();
    void ServeOnReaders(cv::devio::DeviceHandle& connection, size_t slots);
    // A re-arm failed: if a connection is gone, the driver went away.
    void CheckConnection();

    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lostReported_{false};
    std::function<void()> lost_;
    // The first also carries the server's own calls.
    std::vector<std::unique_ptr<cv::devio::DeviceHandle>> connections_;
    cv::devio::CompletionPort port_;  // the slots' completions, wake-ups and the stop packet
    std::thread serverThread_;
    // More threads taking what reaches the port (calls the connection
    // ended); a request runs where it is dequeued.
    CThreadPool dequeuers_;
    std::promise<uint32_t> armed_;  // ArmSlots' result, for Start
    // The slots' request and reply buffers: mount requests with their key
    // material land here, so they stay out of core dumps.
    cv::mem::UndumpedBuffer buffers_;
    std::vector<std::unique_ptr<RequestSlot>> slots_;
    CFixedBufferPool replyPool_;
    CFixedBufferPool contextPool_;
};

// The product's names for the answering operations.
uint8_t* IcAllocateOutputBuffer(uint32_t length, CInvertedCallServer& server, const CallContext& context);
void IcFreeOutputBuffer(uint8_t* reply, CInvertedCallServer& server);
// Marks the call as answered later; with held 1 the slot stays out of the
// pending set until the answer.
void IcMarkPending(CallContext& context, uint32_t held);
void IcSendAsyncResponse(CallContext* context, uint32_t length, const uint8_t* reply, CInvertedCallServer& server);
