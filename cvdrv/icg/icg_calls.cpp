// Calls from the driver to the service: synchronous, asynchronous, prepared
// in place; and what ends them (replies, cancel-all, terminate).
#include <cstring>
#include <vector>

#include "cvdrv/icg/call_records.h"
#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Registers the call under a fresh id (the first is 1); it travels on `serviceRequest`.
void LinkCall(IcgGateway& gateway, IcgCallRecord* call, const Request& serviceRequest) {
    call->callId = gateway.callCounter.fetch_add(1) + 1;
    call->carrier = serviceRequest.fileObject();
    std::lock_guard held(gateway.callMutex);
    gateway.calls.push_front(call);
}

// Hands the call to the service by completing its pending request.
void DeliverCall(Request& serviceRequest, uint8_t* serviceBuffer, IcgCallId callId, const uint8_t* request,
                 uint32_t length) {
    std::memcpy(serviceBuffer, &callId, kIcgCallIdSize);
    if (request != serviceBuffer + kIcgCallIdSize) {
        std::memcpy(serviceBuffer + kIcgCallIdSize, request, length);
    }
    serviceRequest.Complete(STATUS_SUCCESS, static_cast<uint64_t>(length) + kIcgCallIdSize);
}

// What each caller logs when it finds no usable service request (null: nothing).
struct TakeFailureLogs {
    const char* none;
    const char* unmapped;
    const char* tooSmall;  // gets the output length and the needed length
};

void LogIf(const char* message, uint32_t outputLength = 0, uint64_t needed = 0) {
    if (message != nullptr) {
        CVDRV_LOG(message, outputLength, needed);
    }
}

// The next queued service request with a buffer for `length` bytes of request,
// or null with `status` set (the service request, if any, is completed).
Request* TakeServiceRequest(IcgGateway& gateway, uint32_t length, uint8_t*& buffer, NTSTATUS& status,
                            const TakeFailureLogs& logs) {
    Request* serviceRequest = gateway.cancelSafeQueue->RemoveNextIrp();
    if (serviceRequest == nullptr) {
        LogIf(logs.none);
        status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    buffer = serviceRequest->MappedBuffer();
    if (buffer == nullptr) {
        LogIf(logs.unmapped);
        status = STATUS_INSUFFICIENT_RESOURCES;
        serviceRequest->Complete(status, 0);
        return nullptr;
    }
    const uint64_t needed = static_cast<uint64_t>(length) + kIcgCallIdSize;
    if (serviceRequest->OutputLength() < needed) {
        LogIf(logs.tooSmall, serviceRequest->OutputLength(), needed);
        status = STATUS_INVALID_BUFFER_SIZE;
        serviceRequest->Complete(status, needed);
        return nullptr;
    }
    return serviceRequest;
}

}  // namespace

namespace {

// Settles the outstanding calls `which` selects as failed: asynchronous ones
// run their routine with the failed flag and end here; a synchronous one
// belongs to its waiter, which is woken with STATUS_CANCELLED and frees the
// record itself. The routines run under the call mutex.
template <class Which>
size_t FailCalls(IcgGateway& gateway, Which which) {
    std::lock_guard held(gateway.callMutex);
    std::vector<IcgCallRecord*> abandoned;
    size_t ended = 0;
    for (IcgCallRecord* call : gateway.calls) {
        if (!which(*call)) {
            continue;
        }
        if (call->completionRoutine != nullptr) {
            abandoned.push_back(call);
        } else if (!call->replied) {
            call->replied = true;
            call->status = STATUS_CANCELLED;
            *call->replyLength = 0;
            call->completion.Set();
            ++ended;
        }
    }
    for (IcgCallRecord* call : abandoned) {
        gateway.calls.remove(call);
        call->completionRoutine(call->completionContext, 1, nullptr, 0);
        FreeCallRecord(gateway, call);
    }
    return ended + abandoned.size();
}

}  // namespace

void IcgFailAllCalls(IcgGateway& gateway) {
    FailCalls(gateway, [](const IcgCallRecord&) { return true; });
    // A service that answers no more calls answers no abandoned ones either.
    std::lock_guard held(gateway.callMutex);
    gateway.abandoned.clear();
}

void IcgServiceGone(IcgGateway& gateway) {
    gateway.serviceDown.store(1);
    IcgFailAllCalls(gateway);
}

size_t IcgFailCallsOf(IcgGateway& gateway, const void* serviceHandle) {
    return FailCalls(gateway, [serviceHandle](const IcgCallRecord& call) { return call.carrier == serviceHandle; });
}

NTSTATUS IcgCall(IcgGateway& gateway, uint32_t flags, uint8_t* buffer, uint32_t& inOutLength, uint32_t replyCapacity,
                 uint32_t timeoutMs, const Requester* onBehalfOf, const void** carrier, IcgLateReply lateReply) {
    if (flags != 0) {
        CVDRV_LOG("Not implemented\n");
        return STATUS_NOT_IMPLEMENTED;
    }
    const uint32_t length = inOutLength;
    inOutLength = 0;  // no reply yet
    uint8_t* serviceBuffer = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    Request* serviceRequest = TakeServiceRequest(
        gateway, length, serviceBuffer, status,
        {"IcgCall: IoCsqRemoveNextIrp failed, (UNSUFFICIENT_RESOURCES)\n",
         "IcgCall: failed: UNSUFFICIENT_RESOURCES, !RequestBuffer\n", "IcgCall: failed: UNSUFFICIENT_RESOURCES\n"});
    if (serviceRequest == nullptr) {
        return status;
    }
    IcgCallRecord* call = NewCallRecord(gateway);
    if (call == nullptr) {
        CVDRV_LOG("IcgCall: failed: UNSUFFICIENT_RESOURCES, !Call\n");
        serviceRequest->Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    call->replyBuffer = buffer;
    call->replyCapacity = replyCapacity;
    call->replyLength = &inOutLength;
    LinkCall(gateway, call, *serviceRequest);
    if (carrier != nullptr) *carrier = call->carrier;
    if (onBehalfOf != nullptr) serviceRequest->SetOnBehalfOf(*onBehalfOf);
    DeliverCall(*serviceRequest, serviceBuffer, call->callId, buffer, length);

    NTSTATUS result = call->completion.Wait(Timeout::Relative100ns(static_cast<int64_t>(timeoutMs) * 10000));
    bool replied = false;
    {
        std::lock_guard held(gateway.callMutex);
        gateway.calls.remove(call);
        replied = call->replied;
        if (!replied && result != STATUS_SUCCESS && lateReply != nullptr) {
            if (gateway.abandoned.size() == kIcgAbandonedCalls) gateway.abandoned.pop_front();
            gateway.abandoned.push_back({call->callId, lateReply});
        }
    }
    if (result == STATUS_SUCCESS) {
        result = call->status;
    } else if (replied) {
        // A reply is being copied into our buffer: let it finish before the
        // record and the buffer go away.
        CVDRV_LOG("IcgCall timeout status=%u\n", static_cast<uint32_t>(result));
        call->completion.Wait(Timeout::Infinite());
        result = call->status;
    }
    FreeCallRecord(gateway, call);
    return result;
}

NTSTATUS IcgCallAsync(IcgGateway& gateway, Request* serviceRequest, const uint8_t* request, uint32_t length,
                      IcgCompletionRoutine routine, void* context, IcgCallId* callId, const Requester* onBehalfOf) {
    uint8_t* serviceBuffer = nullptr;
    if (serviceRequest != nullptr) {
        serviceBuffer = serviceRequest->MappedBuffer();
        const uint64_t needed = static_cast<uint64_t>(length) + kIcgCallIdSize;
        if (serviceBuffer == nullptr || serviceRequest->OutputLength() < needed) {
            serviceRequest->Complete(STATUS_INVALID_BUFFER_SIZE, serviceRequest->OutputLength());
            return STATUS_INVALID_BUFFER_SIZE;
        }
    } else {
        NTSTATUS status = STATUS_SUCCESS;
        serviceRequest = TakeServiceRequest(gateway, length, serviceBuffer, status,
                                            {"IoCsqRemoveNextIrp failed\n", nullptr, nullptr});
        if (serviceRequest == nullptr) {
            return status;
        }
    }
    IcgCallRecord* call = NewCallRecord(gateway);
    if (call == nullptr) {
        serviceRequest->Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    call->completionRoutine = routine;
    call->completionContext = context;
    LinkCall(gateway, call, *serviceRequest);
    const IcgCallId id = call->callId;  // the reply may free the record once delivered
    if (onBehalfOf != nullptr) serviceRequest->SetOnBehalfOf(*onBehalfOf);
    DeliverCall(*serviceRequest, serviceBuffer, id, request, length);
    if (callId != nullptr) {
        *callId = id;
    }
    return STATUS_SUCCESS;
}

NTSTATUS IcgPrepareCall(IcgGateway& gateway, uint32_t length, Request*& serviceRequest, uint8_t*& buffer) {
    uint8_t* serviceBuffer = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    serviceRequest = TakeServiceRequest(
        gateway, length, serviceBuffer, status,
        {"IcgPrepareCall: IoCsqRemoveNextIrp failed.\n", "IcgPrepareCall: failed: UNSUFFICIENT_RESOURCES\n",
         "IcgPrepareCall: failed: INVALID BUFFER SIZE, Request=%d, Real=%d\n"});
    if (serviceRequest == nullptr) {
        return status;
    }
    buffer = serviceBuffer + kIcgCallIdSize;
    return STATUS_SUCCESS;
}

void ICGTerminate(IcgGateway& gateway) {
    if (!gateway.cancelSafeQueue) {
        return;
    }
    while (Request* request = gateway.cancelSafeQueue->RemoveNextIrp()) {
        request->Complete(STATUS_CANCELLED, 0);
    }
    IcgFailAllCalls(gateway);
}

}  // namespace cvdrv
