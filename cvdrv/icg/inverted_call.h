#pragma once
// The inverted-call gateway: the mount service keeps control requests pending
// on the control device, and the driver "calls" the service by completing one
// of them with [call id][request] in its output. The service answers with
// [call id][reply] in the input of its next request.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "platform/kernel/cancel_safe_queue.h"
#include "platform/kernel/lookaside_list.h"
#include "platform/kernel/request.h"
#include "platform/kernel/sync.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;
using cv::kernel::Request;
using cv::kernel::Requester;

inline constexpr uint32_t IOCTL_ICG_GET_REQUEST = 0xB37271E6;
inline constexpr uint32_t IOCTL_ICG_REPLY_AND_GET = 0xB372F1EA;
inline constexpr uint32_t IOCTL_ICG_ASYNC_REPLY = 0xB372F1EF;
inline constexpr uint32_t IOCTL_ICG_CANCEL_ALL = 0xB37271F0;

inline constexpr uint32_t ICG_BUFFER_SIZE = 135536;  // the service's output buffers
inline constexpr uint32_t ICG_PENDING_CALLS = 63;    // requests the service keeps pending

// The gateway counts as available while 5..63 service requests are queued.
inline constexpr int32_t kIcgMinAvailable = 5;
inline constexpr int32_t kIcgMaxAvailable = 63;

using IcgCallId = uint32_t;
inline constexpr uint32_t kIcgCallIdSize = sizeof(IcgCallId);

// failed = 1: abandoned without a reply (reply null, length 0).
using IcgCompletionRoutine = void (*)(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength);
// Hears the reply to a synchronous call that came after its caller gave up
// (the service did the work nobody waits for any more, and it may need undoing).
using IcgLateReply = void (*)(const uint8_t* reply, uint32_t replyLength);

// A synchronous call whose caller gave up, whose reply is still heard.
struct IcgAbandonedCall {
    uint32_t callId;
    IcgLateReply lateReply;
};
// The abandoned calls kept at most (the oldest go first).
inline constexpr size_t kIcgAbandonedCalls = 64;

struct IcgCallRecord {
    IcgCallId callId = 0;
    cv::kernel::Event completion{cv::kernel::EventType::Notification, false};
    uint8_t* replyBuffer = nullptr;  // none for an asynchronous call
    uint32_t replyCapacity = 0;
    uint32_t* replyLength = nullptr;
    NTSTATUS status = cv::kernel::STATUS_SUCCESS;
    // Set under the call mutex by whoever settles the call (a reply or a
    // cancel-all); later replies for the same id find nothing to do.
    bool replied = false;
    IcgCompletionRoutine completionRoutine = nullptr;  // none for a synchronous call
    void* completionContext = nullptr;
    // The handle of the service request that carried the call: when that
    // handle closes, no answer can come any more.
    const void* carrier = nullptr;
};

struct IcgGateway {
    IcgGateway();
    ~IcgGateway();
    IcgGateway(const IcgGateway&) = delete;
    IcgGateway& operator=(const IcgGateway&) = delete;

    std::atomic<uint32_t> callCounter{0};
    std::atomic<int32_t> queuedCount{0};
    cv::kernel::Event available{cv::kernel::EventType::Notification, false};
    std::atomic<uint32_t> serviceDown{0};
    cv::kernel::FastMutex queueLock;
    std::list<Request*> queue;
    std::unique_ptr<cv::kernel::CancelSafeQueue> cancelSafeQueue;
    cv::kernel::KernelMutex callMutex;
    std::list<IcgCallRecord*> calls;        // newest first
    std::list<IcgAbandonedCall> abandoned;  // under callMutex, newest last
    std::unique_ptr<cv::kernel::LookasideList> callRecords;
};

NTSTATUS ICGInitialize(IcgGateway& gateway);
// Completes every queued service request with STATUS_CANCELLED and ends every
// outstanding call as failed.
void ICGTerminate(IcgGateway& gateway);

// Offered every control request of the control device first. Returns false
// for codes that are not the gateway's; otherwise `status` is STATUS_PENDING
// or the status the request was completed with.
bool IcgDispatchControl(IcgGateway& gateway, Request& request, NTSTATUS& status);

// How long a disk transfer waits for the gateway to become available.
inline constexpr uint32_t kIcgTransferWaitMs = 5000;

// Whether service requests are queued now (no waiting, no logging).
bool IcgAvailable(const IcgGateway& gateway);
bool IcgWaitAvailable(IcgGateway& gateway, uint32_t timeoutMs);
// Runs `start` once the gateway is available and again whenever it found no
// service request left to take (several threads start calls, and another may
// take the last one between the look and the take), until it succeeds or
// `timeoutMs` has passed. False: the gateway stayed unavailable, and the
// caller fails what it wanted to start.
bool IcgStartWhenAvailable(IcgGateway& gateway, uint32_t timeoutMs, const std::function<bool()>& start);

// Synchronous call: the reply is written over `buffer` (capacity
// `replyCapacity`) and its length stored in `inOutLength`. With `onBehalfOf`
// the service hears whom the request is for, beside the request itself; with
// `carrier`, the handle of the service that was asked is stored there; with
// `lateReply`, a reply that comes after the time-out is handed to it.
NTSTATUS IcgCall(IcgGateway& gateway, uint32_t flags, uint8_t* buffer, uint32_t& inOutLength, uint32_t replyCapacity,
                 uint32_t timeoutMs, const Requester* onBehalfOf = nullptr, const void** carrier = nullptr,
                 IcgLateReply lateReply = nullptr);

// Asynchronous call. `serviceRequest` is one taken by IcgPrepareCall (its
// request then already written in place at `request`), or null. With
// `onBehalfOf` the service hears whom the request is for.
NTSTATUS IcgCallAsync(IcgGateway& gateway, Request* serviceRequest, const uint8_t* request, uint32_t length,
                      IcgCompletionRoutine routine, void* context, IcgCallId* callId,
                      const Requester* onBehalfOf = nullptr);

// IOCTL_ICG_CANCEL_ALL: every outstanding call ends as failed; a synchronous
// caller still waiting sees STATUS_CANCELLED.
void IcgFailAllCalls(IcgGateway& gateway);
// No service answers any more (unload): every outstanding call fails and
// transfers no longer wait for the gateway.
void IcgServiceGone(IcgGateway& gateway);
// The service's handle closed (it stopped, crashed or was killed): every call
// delivered through that handle ends as failed at once, as cancel-all ends it.
// Returns how many calls ended.
size_t IcgFailCallsOf(IcgGateway& gateway, const void* serviceHandle);

// Takes a queued service request and hands out its buffer past the call id,
// where the caller builds a request of `length` bytes.
NTSTATUS IcgPrepareCall(IcgGateway& gateway, uint32_t length, Request*& serviceRequest, uint8_t*& buffer);

// The cancel-safe queue's routines.
void IcgCsqInsertIrp(IcgGateway& gateway, Request& request);
void IcgCsqRemoveIrp(IcgGateway& gateway, Request& request);
Request* IcgCsqPeekNextIrp(IcgGateway& gateway, Request* after, const void* context);
void IcgCsqAcquireLock(IcgGateway& gateway);
void IcgCsqReleaseLock(IcgGateway& gateway);
void IcgCsqCompleteCanceledIrp(IcgGateway& gateway, Request& request);

}  // namespace cvdrv
