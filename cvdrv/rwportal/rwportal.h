#pragma once
// The read/write portal: a disk read, write or flush starts its service call
// on the requester's thread while the gateway is available; otherwise it is
// queued here and started by the portal's threads once the gateway is back, so
// a short service gap is waited out without holding the requester. Several
// threads start queued transfers side by side: each one copies a write's data
// and sends the call, which one thread alone would do for every disk.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "cvdrv/icg/inverted_call.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"

namespace cvdrv {

struct RWPortal {
    cv::kernel::Semaphore semaphore{0, 0x7FFFFFFF};
    std::list<Request*> queue;
    cv::kernel::FastMutex lock;
    std::vector<std::unique_ptr<cv::kernel::SystemThread>> threads;
    uint32_t stop = 0;
    IcgGateway* gateway = nullptr;
};

inline constexpr size_t kPortalThreads = 4;
// The driver-context word holding the service disk handle of a queued request.
inline constexpr size_t kPortalContextHandle = 0;

NTSTATUS RWPortal_Initialize(RWPortal& portal, IcgGateway& gateway);
void RWPortal_QueueIrp(RWPortal& portal, Request& request, uint64_t handle);
void RWPortal_Terminate(RWPortal& portal);
void RWPortal_Thread(RWPortal& portal);
// Starts the request's service call. False, with the request left to the
// caller, when the gateway had no service request left to carry it.
bool RWPortal_ProcessIrp(Request& request);

// The driver's one portal.
RWPortal& DriverPortal();

}  // namespace cvdrv
