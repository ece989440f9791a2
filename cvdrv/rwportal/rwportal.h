#pragma once
// The read/write portal: disk reads and writes are queued here and started by
// one thread once the gateway to the service is available, so no requester's
// thread starts an inverted call and a short service gap is waited out.
#include <cstdint>
#include <list>
#include <memory>

#include "cvdrv/icg/inverted_call.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"

namespace cvdrv {

struct RWPortal {
    cv::kernel::Semaphore semaphore{0, 0x7FFFFFFF};
    std::list<Request*> queue;
    cv::kernel::FastMutex lock;
    std::unique_ptr<cv::kernel::SystemThread> thread;
    uint32_t stop = 0;
    IcgGateway* gateway = nullptr;
};

// How long a transfer waits for the gateway.
inline constexpr uint32_t kPortalGatewayWaitMs = 5000;
// The driver-context word holding the service disk handle of a queued request.
inline constexpr size_t kPortalContextHandle = 0;

NTSTATUS RWPortal_Initialize(RWPortal& portal, IcgGateway& gateway);
void RWPortal_QueueIrp(RWPortal& portal, Request& request, uint64_t handle);
void RWPortal_Terminate(RWPortal& portal);
void RWPortal_Thread(RWPortal& portal);
void RWPortal_ProcessIrp(Request& request);

// The driver's one portal.
RWPortal& DriverPortal();

}  // namespace cvdrv
