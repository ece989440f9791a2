#pragma once
// A stand-in for the mount service inside the test process: it arms
// get-request calls on a gateway as the service's server would and answers
// the calls delivered to them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cvdrv/icg/inverted_call.h"
#include "platform/kernel/sync.h"

namespace cvdrv::testing {

struct DeliveredCall {
    IcgCallId id = 0;
    std::vector<uint8_t> request;
    // Whom the driver named beside the request (a mount's requester).
    std::shared_ptr<const cv::kernel::Requester> onBehalfOf;
};

class InProcessService {
public:
    explicit InProcessService(IcgGateway& gateway) : gateway_(gateway) {}
    ~InProcessService();

    // Sends IOCTL_ICG_GET_REQUEST (or any gateway code) as a caller with `uid`
    // would; returns the request's status after dispatch.
    NTSTATUS Send(uint32_t code, std::vector<uint8_t> input, uint32_t outputLength, uint32_t uid = 0);
    void Arm(int count, uint32_t outputLength = ICG_BUFFER_SIZE);
    NTSTATUS ReplyAndGet(IcgCallId id, const std::vector<uint8_t>& reply);
    NTSTATUS AsyncReply(IcgCallId id, const std::vector<uint8_t>& reply);
    // Cancels every armed request, as closing the service's handle does.
    void CancelArmed();

    // The next call delivered to an armed request, waiting up to `ms`.
    std::optional<DeliveredCall> NextCall(uint32_t ms = 5000);
    // Requests that were completed with something else than a delivered call.
    std::vector<NTSTATUS> FailedStatuses();

private:
    IcgGateway& gateway_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Request>> armed_;
    std::vector<DeliveredCall> delivered_;
    std::vector<NTSTATUS> failed_;
    cv::kernel::Semaphore deliveries_{0, 1 << 30};
};

std::vector<uint8_t> WithCallId(IcgCallId id, const std::vector<uint8_t>& payload);

}  // namespace cvdrv::testing
