#pragma once
// An I/O request to a device: what a caller asked (major function, control
// code, buffers), who asked (the requester), and how it ends (status,
// Information, completion). A request is completed exactly once; a pending
// request that sits in a driver queue carries a cancel routine, which runs
// when the caller's handle closes.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/byte_buffer.h"

#include "platform/kernel/ntstatus.h"

namespace cv::kernel {

enum class MajorFunction : uint8_t {
    Create = 0x00,
    Close = 0x02,
    Read = 0x03,
    Write = 0x04,
    FlushBuffers = 0x09,
    DeviceControl = 0x0E,
    Shutdown = 0x10,
    Cleanup = 0x12,
};
inline constexpr size_t kMajorFunctionCount = 0x1C;

// Where a request comes from: the driver host itself (its mount manager, its
// disk files, the driver's own calls), or a user-mode handle.
enum class RequestorMode : uint8_t { Kernel, User };

// Who sent the request: for a user-mode handle, what the kernel reported for
// its connection (SO_PEERCRED, SO_PEERGROUPS) and the calling thread. uid 0 is
// the local system account.
struct Requester {
    uint32_t pid = 0;
    uint64_t tid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // Supplementary groups; shared, as every request of a handle carries them.
    std::shared_ptr<const std::vector<uint32_t>> groups;
    RequestorMode mode = RequestorMode::Kernel;
    bool IsLocalSystem() const { return uid == 0; }
    bool IsUserMode() const { return mode == RequestorMode::User; }
    bool InGroup(uint32_t group) const;
};

class Request {
public:
    using CompletionRoutine = std::function<void(Request&)>;
    using CancelRoutine = std::function<void(Request&)>;

    // A device-control request with the buffer shape its transfer method gives:
    // METHOD_BUFFERED shares one system buffer of max(input, output) bytes
    // holding the input; the other methods keep the output separate.
    static std::shared_ptr<Request> DeviceControl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength,
                                                  const Requester& requester, const void* fileObject = nullptr);
    // The same, adopting `frame` (whose input starts at `inputOffset`) as the
    // system buffer instead of copying it: a driver host hands over what it
    // received. The bytes before the input are wiped with the buffer.
    static std::shared_ptr<Request> DeviceControl(uint32_t code, ByteBuffer&& frame, size_t inputOffset,
                                                  uint32_t outputLength, const Requester& requester,
                                                  const void* fileObject = nullptr);
    // A read or write of `length` bytes at `byteOffset`; the data buffer is
    // MappedBuffer() (filled by the caller for a write).
    static std::shared_ptr<Request> Transfer(MajorFunction readOrWrite, uint64_t byteOffset, uint32_t length,
                                             const Requester& requester, const void* fileObject = nullptr);
    // The same with the caller's memory as the data buffer, as a driver
    // transfers straight into a caller's pages; it must stay valid until the
    // request has completed.
    static std::shared_ptr<Request> Transfer(MajorFunction readOrWrite, uint64_t byteOffset, std::span<uint8_t> data,
                                             const Requester& requester, const void* fileObject = nullptr);
    // Create, close, cleanup, flush, shutdown: no buffers.
    static std::shared_ptr<Request> Plain(MajorFunction major, const Requester& requester,
                                          const void* fileObject = nullptr);

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();  // wipes the control buffers: mount requests carry key material

    MajorFunction major() const { return major_; }
    uint32_t controlCode() const { return controlCode_; }
    const Requester& requester() const { return requester_; }
    // Identifies the handle the request came through (the queue's peek context).
    const void* fileObject() const { return fileObject_; }

    // The system buffer: input of every method, output of METHOD_BUFFERED;
    // null when the request has none.
    uint8_t* SystemBuffer() { return system_.size() == systemOffset_ ? nullptr : system_.data() + systemOffset_; }
    uint32_t InputLength() const { return inputLength_; }
    uint8_t* OutputBuffer();
    uint32_t OutputLength() const { return outputLength_; }
    // The directly mapped buffer: the output of a direct/neither control
    // request, the data of a read or write. Null when there is none.
    uint8_t* MappedBuffer() {
        if (transfer_) return transfer_.get();
        if (external_ != nullptr) return external_;
        return mapped_.empty() ? nullptr : mapped_.data();
    }
    uint64_t ByteOffset() const { return byteOffset_; }
    uint32_t Length() const { return length_; }

    // A request the driver completes with work it does for another requester
    // (the service's get-request that carries a mount): who that is, so the
    // service acts as them. Set before completion; null for any other.
    void SetOnBehalfOf(const Requester& requester) { onBehalfOf_ = std::make_shared<const Requester>(requester); }
    const std::shared_ptr<const Requester>& OnBehalfOf() const { return onBehalfOf_; }

    // Four pointer-sized words the owning driver may use while it holds the request.
    std::array<uint64_t, 4>& DriverContext() { return driverContext_; }

    NTSTATUS status() const { return status_; }
    uint64_t information() const { return information_; }
    void SetStatus(NTSTATUS status) { status_ = status; }
    void SetInformation(uint64_t information) { information_ = information; }
    void MarkPending() { pending_ = true; }
    bool IsPending() const { return pending_; }

    // Set by whoever issues the request; runs once, at completion. It may
    // release the last reference to the request.
    void SetCompletionRoutine(CompletionRoutine routine) { completion_ = std::move(routine); }
    // Completes with the status and Information set. The priority boost of the
    // kernel has no meaning here and is accepted for the call sites' sake.
    void Complete(int priorityBoost = 0);
    void Complete(NTSTATUS status, uint64_t information, int priorityBoost = 0);
    bool IsCompleted() const { return completed_.load(); }
    // The bytes a completed request hands back to its caller.
    std::span<const uint8_t> ReturnedOutput();

    // Installs a cancel routine and returns the previous one (empty when a
    // cancel already took it).
    CancelRoutine SetCancelRoutine(CancelRoutine routine);
    // Marks the request cancelled and runs its cancel routine, if one is set.
    void Cancel();
    bool IsCancelled() const;

private:
    void RunCompletion();
    Request(MajorFunction major, const Requester& requester, const void* fileObject)
        : major_(major), requester_(requester), fileObject_(fileObject) {}

    const MajorFunction major_;
    uint32_t controlCode_ = 0;
    const Requester requester_;
    const void* const fileObject_;
    ByteBuffer system_;
    size_t systemOffset_ = 0;  // where the system buffer starts in system_
    std::vector<uint8_t> mapped_;
    std::unique_ptr<uint8_t[]> transfer_;  // the data of a read or write
    uint8_t* external_ = nullptr;          // or the caller's memory holding it
    uint32_t inputLength_ = 0;
    uint32_t outputLength_ = 0;
    uint64_t byteOffset_ = 0;
    uint32_t length_ = 0;
    std::array<uint64_t, 4> driverContext_{};
    std::shared_ptr<const Requester> onBehalfOf_;

    NTSTATUS status_ = STATUS_SUCCESS;
    uint64_t information_ = 0;
    bool pending_ = false;
    std::atomic<bool> completed_{false};
    CompletionRoutine completion_;

    mutable std::mutex cancelLock_;
    CancelRoutine cancelRoutine_;
    bool cancelled_ = false;
};

}  // namespace cv::kernel
