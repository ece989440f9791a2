#include "cvdrv/rwportal/rwportal.h"

#include <sched.h>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// The lowest real-time priority, so transfers start ahead of ordinary
// threads; ignored where the host may not raise it.
void RaisePriority() {
    sched_param param{};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

Request* TakeNext(RWPortal& portal) {
    std::lock_guard held(portal.lock);
    if (portal.queue.empty()) return nullptr;
    Request* request = portal.queue.front();
    portal.queue.pop_front();
    return request;
}

}  // namespace

RWPortal& DriverPortal() {
    static RWPortal portal;
    return portal;
}

NTSTATUS RWPortal_Initialize(RWPortal& portal, IcgGateway& gateway) {
    portal.stop = 0;
    portal.gateway = &gateway;
    return SystemThread::Create([&portal] { RWPortal_Thread(portal); }, portal.thread);
}

void RWPortal_QueueIrp(RWPortal& portal, Request& request, uint64_t handle) {
    request.MarkPending();
    request.DriverContext()[kPortalContextHandle] = handle;
    {
        std::lock_guard held(portal.lock);
        portal.queue.push_back(&request);
    }
    portal.semaphore.Release(1);
}

void RWPortal_Terminate(RWPortal& portal) {
    if (!portal.thread) return;
    {
        std::lock_guard held(portal.lock);
        portal.stop = 1;
    }
    portal.semaphore.Release(1);
    portal.thread->Wait();
    portal.thread.reset();
    // Requests queued after the last wake-up must not wait for ever.
    while (Request* request = TakeNext(portal)) request->Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
}

void RWPortal_Thread(RWPortal& portal) {
    RaisePriority();
    for (;;) {
        portal.semaphore.Wait(Timeout::Infinite());
        {
            std::lock_guard held(portal.lock);
            if (portal.stop != 0) return;
        }
        while (Request* request = TakeNext(portal)) {
            if (IcgWaitAvailable(*portal.gateway, kPortalGatewayWaitMs)) {
                RWPortal_ProcessIrp(*request);
            } else {
                CVDRV_LOG("ICG is down\n");
                request->Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
            }
        }
    }
}

void RWPortal_ProcessIrp(Request& request) {
    const uint64_t handle = request.DriverContext()[kPortalContextHandle];
    KDISK_STATUS result = 0;
    const bool write = request.major() == MajorFunction::Write;
    if (!write) {
        result = KDisk_ReadSectorsAsync(handle, request.ByteOffset(), request.Length(), request);
    } else if (request.MappedBuffer() == nullptr && request.Length() != 0) {
        result = KDISK_NO_MEMORY;
    } else {
        result = KDisk_WriteSectorsAsync(handle, request.MappedBuffer(), request.ByteOffset(), request.Length(), request);
    }
    if (result != KDISK_SUCCESS) {
        CVDRV_LOG(write ? "KDisk_WriteSectorsAsync failed, %u\n" : "KDisk_ReadSectorsAsync failed, %u\n", result);
        request.Complete(STATUS_UNSUCCESSFUL, 0);
    }
}

}  // namespace cvdrv
