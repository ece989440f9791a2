#pragma once
// A handle to one of the driver's devices ("\\.\cvdrv", later "\\.\X:"), as
// user mode opens it: DeviceIoControl synchronous or overlapped, many calls
// pending at once, completion through an event or a completion port. Failures
// set the calling thread's last error (cv::GetLastError) to the Win32 error.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/byte_buffer.h"
#include "platform/devio/frame_reader.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/sync.h"

namespace cv::devio {

// A requester as the kernel reported them to the driver host: the process,
// its user, group and supplementary groups when it connected.
struct CallRequester {
    uint32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
};

// The state of one overlapped call. The caller keeps it, and the call's output
// buffer, alive until the call has completed.
struct Overlapped {
    cv::kernel::Event* event = nullptr;  // also set at completion when given
    // Filled at completion:
    std::atomic<bool> completed{false};
    cv::kernel::NTSTATUS status = cv::kernel::STATUS_PENDING;
    uint32_t bytesTransferred = 0;
    // When the driver completed the call with work it does on behalf of
    // another requester (the service's get-request that carries a mount):
    // that requester. Empty for every other call.
    std::optional<CallRequester> onBehalfOf;
    cv::kernel::Event done{cv::kernel::EventType::Notification, false};
};

// Where completions of associated handles are queued, as an I/O completion port.
class CompletionPort {
public:
    // The next completion, waiting up to timeoutMs (0xFFFFFFFF: no limit).
    // False with last error 258 on time-out; false with the call's error when
    // the dequeued call failed (overlapped then set).
    bool GetQueuedCompletionStatus(uint32_t timeoutMs, uint32_t& bytes, uint64_t& key, Overlapped*& overlapped);
    void PostQueuedCompletionStatus(uint32_t bytes, uint64_t key, Overlapped* overlapped);

private:
    struct Packet {
        uint32_t bytes;
        uint64_t key;
        Overlapped* overlapped;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Packet> packets_;
};

class DeviceHandle {
public:
    // Opens a device by its user-mode name; null with the last error set
    // (2 when there is no such device or no driver host).
    static std::unique_ptr<DeviceHandle> Open(std::string_view name);
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Closes the handle: the driver cancels what is pending on it, and calls
    // still outstanding here complete with ERROR_OPERATION_ABORTED.
    void Close();

    // Without `overlapped`: waits for the result. With it: returns the result
    // when the driver completed the call at once, else false with last error
    // 997 (ERROR_IO_PENDING) and completion later through the overlapped.
    bool DeviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputCapacity,
                         uint32_t* bytesReturned, Overlapped* overlapped = nullptr);
    // An overlapped call that returns once it is sent, without waiting to
    // hear whether the driver pended it: its end, success or failure, always
    // comes through the overlapped (and the port). False with the last error
    // set when it could not be sent (nothing comes then).
    bool StartControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputCapacity,
                      Overlapped& overlapped);
    // A call nobody waits for (an answer to the driver's inverted call):
    // returns once it is sent; how the driver ends it is not heard. False with
    // the last error set when it could not be sent.
    bool PostControl(uint32_t code, const void* input, uint32_t inputLength);
    // A call started without waiting (as StartControl) and a call nobody
    // waits for (as PostControl) in one frame: the driver host takes both
    // with one receive and dispatches them in that order on one thread (the
    // next request of a slot, then the answer that freed it). False with the
    // last error set when they could not be sent; the started call is then
    // not heard of either.
    struct PostedCall {
        uint32_t code = 0;
        const void* input = nullptr;
        uint32_t inputLength = 0;
    };
    bool StartAndPostControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                             uint32_t outputCapacity, Overlapped& overlapped, const PostedCall& posted);

    // Completions of overlapped calls on this handle go to `port` with `key`.
    void AssociateCompletionPort(CompletionPort& port, uint64_t key);
    // From now on, a call the driver pended and then completed is served by
    // `serve` on the thread that read its completion, instead of going to the
    // port: another thread of the handle reads on meanwhile (started when
    // none is left, up to `maxThreads` reading or serving), so the completion
    // waits for no hand-over. Calls that end at once or with the connection
    // still go to the port. Set once, before such calls are made.
    using Serve = std::function<void(Overlapped& overlapped)>;
    void ServeCompletionsOnReaders(Serve serve, size_t maxThreads);

    // False once the handle is closed or the driver host went away: no call
    // made on it can succeed any more.
    bool IsConnected();

private:
    struct Call;
    explicit DeviceHandle(int fd);
    // A fresh tag, with `call` (unless null) waiting under it for its answer;
    // 0 with the last error set when the handle is closed.
    uint64_t Register(const std::shared_ptr<Call>& call);
    // A call that counts as pended from the start (StartControl).
    static std::shared_ptr<Call> StartedCall(void* output, uint32_t outputCapacity, Overlapped& overlapped);
    bool SendCall(wire::Kind kind, uint64_t tag, uint32_t code, const void* input, uint32_t inputLength,
                  uint32_t outputCapacity);
    // A registered call whose frame did not go out: true when it was still
    // ours (it is now done, cancelled); false when the reader took it as the
    // connection ended (the reader finishes it).
    bool Unsent(uint64_t tag, Call& call);
    // Run by every reading thread until the connection ends.
    void ReadCompletions();
    // One frame, read under `reading`; false when it is not our protocol.
    bool HandleFrame(ByteBuffer& body, std::unique_lock<std::mutex>& reading);
    // A Completed or CompletedOnBehalf frame: finishes its call (serving it
    // here, after letting go of `reading`, when so asked); false when the
    // frame is not our protocol.
    bool Complete(std::span<const uint8_t> body, std::unique_lock<std::mutex>& reading);
    // This thread is about to serve: another one reads on.
    void KeepOneReading();
    // The connection ended: what is still outstanding ends as aborted.
    void EndCalls();
    void Finish(Call& call, bool postToPort);
    static bool Result(Call& call, uint32_t* bytesReturned);

    int fd_;
    std::mutex closeLock_;
    std::thread reader_;
    std::vector<std::thread> moreReaders_;  // under lock_
    size_t notServing_ = 1;                 // reading threads waiting to read or reading, under lock_
    size_t maxReaders_ = 1;                 // under lock_
    Serve serve_;                           // set once, under lock_
    std::mutex readLock_;                   // one thread reads the connection at a time
    wire::FrameReader frames_;              // under readLock_
    bool readEnded_ = false;                // under readLock_
    bool readerEnded_ = false;              // under lock_
    std::condition_variable readerEndedChanged_;
    std::atomic<uint64_t> nextTag_{1};
    std::mutex sendLock_;
    std::mutex lock_;
    std::map<uint64_t, std::shared_ptr<Call>> calls_;
    CompletionPort* port_ = nullptr;
    uint64_t portKey_ = 0;
    bool closed_ = false;  // no new calls: closing, or the host went away
};

// Waits for (or checks) an overlapped call: false with last error 996 when it
// has not completed and `wait` is false, or with the call's error when it failed.
bool GetOverlappedResult(Overlapped& overlapped, uint32_t* bytesTransferred, bool wait);

// Asks the driver host of this state root to unload the driver and end; the
// Win32 error (0 when it accepted).
uint32_t StopDriverHost();

}  // namespace cv::devio
