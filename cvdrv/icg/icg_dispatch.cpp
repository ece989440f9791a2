// The gateway's four control codes as they arrive from the service.
#include <cstring>

#include "cvdrv/icg/call_records.h"
#include "cvdrv/icg/inverted_call.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Takes a synchronous call waiting for `id`, or null. Replies to asynchronous
// calls come through IOCTL_ICG_ASYNC_REPLY only: this path would write into a
// reply buffer such a call does not have.
IcgCallRecord* ClaimSynchronousCall(IcgGateway& gateway, IcgCallId id) {
    std::lock_guard held(gateway.callMutex);
    for (IcgCallRecord* call : gateway.calls) {
        if (call->callId == id && call->completionRoutine == nullptr && !call->replied) {
            call->replied = true;
            return call;
        }
    }
    return nullptr;
}

// Unlinks the asynchronous call waiting for `id`, or null. A synchronous call
// belongs to its waiter and is never ended here.
IcgCallRecord* TakeAsynchronousCall(IcgGateway& gateway, IcgCallId id) {
    std::lock_guard held(gateway.callMutex);
    for (IcgCallRecord* call : gateway.calls) {
        if (call->callId == id && call->completionRoutine != nullptr) {
            gateway.calls.remove(call);
            return call;
        }
    }
    return nullptr;
}

// Takes the abandoned call `id`'s late-reply routine, or null.
IcgLateReply TakeAbandonedCall(IcgGateway& gateway, IcgCallId id) {
    std::lock_guard held(gateway.callMutex);
    for (auto at = gateway.abandoned.begin(); at != gateway.abandoned.end(); ++at) {
        if (at->callId == id) {
            const IcgLateReply lateReply = at->lateReply;
            gateway.abandoned.erase(at);
            return lateReply;
        }
    }
    return nullptr;
}

IcgCallId CallIdOf(const uint8_t* input) {
    IcgCallId id = 0;
    std::memcpy(&id, input, sizeof(id));
    return id;
}

void IcgReplyAndGet(IcgGateway& gateway, Request& request) {
    const uint8_t* input = request.SystemBuffer();
    if (input == nullptr || request.InputLength() < kIcgCallIdSize) {
        return;  // carries no reply
    }
    IcgCallRecord* call = ClaimSynchronousCall(gateway, CallIdOf(input));
    const uint32_t length = request.InputLength() - kIcgCallIdSize;
    if (call == nullptr) {
        // Late: heard by whoever asked to hear it, else (or unknown) dropped.
        if (const IcgLateReply lateReply = TakeAbandonedCall(gateway, CallIdOf(input))) {
            lateReply(input + kIcgCallIdSize, length);
        }
        return;
    }
    if (length > call->replyCapacity) {
        call->status = STATUS_INVALID_BUFFER_SIZE;
    } else {
        std::memcpy(call->replyBuffer, input + kIcgCallIdSize, length);
        call->status = STATUS_SUCCESS;
    }
    *call->replyLength = length;
    call->completion.Set();
}

NTSTATUS IcgAsyncReply(IcgGateway& gateway, Request& request) {
    const uint8_t* input = request.SystemBuffer();
    if (input == nullptr || request.InputLength() < kIcgCallIdSize) {
        return STATUS_INVALID_PARAMETER;
    }
    IcgCallRecord* call = TakeAsynchronousCall(gateway, CallIdOf(input));
    if (call == nullptr) {
        return STATUS_CANCELLED;
    }
    call->completionRoutine(call->completionContext, 0, input + kIcgCallIdSize, request.InputLength() - kIcgCallIdSize);
    FreeCallRecord(gateway, call);
    return STATUS_SUCCESS;
}

}  // namespace

bool IcgDispatchControl(IcgGateway& gateway, Request& request, NTSTATUS& status) {
    const uint32_t code = request.controlCode();
    if (code != IOCTL_ICG_GET_REQUEST && code != IOCTL_ICG_REPLY_AND_GET && code != IOCTL_ICG_ASYNC_REPLY &&
        code != IOCTL_ICG_CANCEL_ALL) {
        return false;
    }
    if (!request.requester().IsLocalSystem()) {
        status = STATUS_ACCESS_DENIED;  // only the mount service's account may serve calls
    } else if (code == IOCTL_ICG_GET_REQUEST || code == IOCTL_ICG_REPLY_AND_GET) {
        if (code == IOCTL_ICG_REPLY_AND_GET) {
            IcgReplyAndGet(gateway, request);
        }
        gateway.cancelSafeQueue->InsertIrp(request);
        status = STATUS_PENDING;
        return true;
    } else if (code == IOCTL_ICG_ASYNC_REPLY) {
        status = IcgAsyncReply(gateway, request);
    } else {
        IcgFailAllCalls(gateway);
        status = STATUS_SUCCESS;
    }
    request.Complete(status, 0);
    return true;
}

}  // namespace cvdrv
