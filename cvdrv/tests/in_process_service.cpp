/*
 * Plays the gateway's serving side from inside the test process. Send builds a device-control
 * request for a caller with the given uid, records it as armed and hands it to IcgDispatchControl.
 * A completion routine sorts each finished request either into delivered calls, waking NextCall
 * through a semaphore, or into failed statuses. Arm, ReplyAndGet and AsyncReply are Send with a
 * fixed code, and the replies use an id-prefixed payload. The armed, delivered and failed lists
 * are touched from gateway threads and are guarded by lock_.
 */
#include "cvdrv/tests/in_process_service.h"

#include <cstring>

namespace cvdrv::testing {

using namespace cv::kernel;

// Cancelling whatever is still armed keeps the gateway from holding requests whose completion
// routine captures this object after it is gone.
InProcessService::~InProcessService() { CancelArmed(); }

// Lays out the call id followed by the payload, the input that REPLY_AND_GET and ASYNC_REPLY take.
// For example, id 5 with {9} gives sizeof(id) + 1 bytes.
std::vector<uint8_t> WithCallId(IcgCallId id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(sizeof(id) + payload.size());
    std::memcpy(bytes.data(), &id, sizeof(id));
    if (!payload.empty()) {
        std::memcpy(bytes.data() + sizeof(id), payload.data(), payload.size());
    }
    return bytes;
}

NTSTATUS InProcessService::Send(uint32_t code, std::vector<uint8_t> input, uint32_t outputLength, uint32_t uid) {
    Requester requester;
    requester.uid = uid;
    // The request is tagged with this service, which is what the IcgFailCallsOf(gateway_,
    // &service_) tests match on.
    auto request = Request::DeviceControl(code, input, outputLength, requester, this);
    request->SetCompletionRoutine([this](Request& done) {
        std::lock_guard held(lock_);
        // A successful completion with at least an id's worth of output counts as a delivered
        // call. ASYNC_REPLY and CANCEL_ALL are left out because their success carries no call.
        if (done.status() == STATUS_SUCCESS && done.information() >= sizeof(IcgCallId) &&
            done.controlCode() != IOCTL_ICG_ASYNC_REPLY && done.controlCode() != IOCTL_ICG_CANCEL_ALL) {
            const auto output = done.ReturnedOutput();
            DeliveredCall call;
            std::memcpy(&call.id, output.data(), sizeof(call.id));
            call.request.assign(output.begin() + sizeof(call.id), output.end());
            call.onBehalfOf = done.OnBehalfOf();
            delivered_.push_back(std::move(call));
            // One release per delivery, so each NextCall wait is matched by exactly one queued
            // entry.
            deliveries_.Release();
        } else if (done.controlCode() == IOCTL_ICG_GET_REQUEST || done.controlCode() == IOCTL_ICG_REPLY_AND_GET) {
            // Only failed get-type requests are kept here; other codes report their outcome solely
            // through Send's return value.
            failed_.push_back(done.status());
        }
    });
    {
        std::lock_guard held(lock_);
        // The request is recorded under the lock before dispatch, so that CancelArmed can reach it
        // once the gateway holds it.
        armed_.push_back(request);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (!IcgDispatchControl(gateway_, *request, status)) {
        // A code the gateway declines is completed here, so its completion routine still runs.
        request->Complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return status;
}

void InProcessService::Arm(int count, uint32_t outputLength) {
    for (int i = 0; i < count; ++i) {
        Send(IOCTL_ICG_GET_REQUEST, {}, outputLength);
    }
}

NTSTATUS InProcessService::ReplyAndGet(IcgCallId id, const std::vector<uint8_t>& reply) {
    return Send(IOCTL_ICG_REPLY_AND_GET, WithCallId(id, reply), ICG_BUFFER_SIZE);
}

NTSTATUS InProcessService::AsyncReply(IcgCallId id, const std::vector<uint8_t>& reply) {
    return Send(IOCTL_ICG_ASYNC_REPLY, WithCallId(id, reply), 0);
}

void InProcessService::CancelArmed() {
    std::vector<std::shared_ptr<Request>> armed;
    {
        std::lock_guard held(lock_);
        // The list is swapped out under the lock and cancelled outside it. Cancelling runs
        // completion routines that take lock_, which is not recursive.
        armed.swap(armed_);
    }
    for (auto& request : armed) {
        request->Cancel();
    }
}

std::optional<DeliveredCall> InProcessService::NextCall(uint32_t ms) {
    if (deliveries_.Wait(Timeout::Milliseconds(ms)) != STATUS_SUCCESS) {
        return std::nullopt;
    }
    std::lock_guard held(lock_);
    // Calls come out in the order they were delivered.
    DeliveredCall call = std::move(delivered_.front());
    delivered_.erase(delivered_.begin());
    return call;
}

std::vector<NTSTATUS> InProcessService::FailedStatuses() {
    std::lock_guard held(lock_);
    return failed_;
}

}  // namespace cvdrv::testing
