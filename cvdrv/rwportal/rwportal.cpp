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
    while (portal.threads.size() < kPortalThreads) {
        std::unique_ptr<SystemThread> thread;
        const NTSTATUS status = SystemThread::Create([&portal] { RWPortal_Thread(portal); }, thread);
        if (!NT_SUCCESS(status)) {
            RWPortal_Terminate(portal);
            return status;
        }
        portal.threads.push_back(std::move(thread));
    }
    return STATUS_SUCCESS;
}

void RWPortal_QueueIrp(RWPortal& portal, Request& request, uint64_t handle) {
    request.MarkPending();
    request.DriverContext()[kPortalContextHandle] = handle;
    // While the service is there, the caller's thread starts the call itself:
    // a hand-over to a portal thread costs every transfer a wake-up.
    // A start that finds the service's requests taken meanwhile is queued:
    // the portal's threads wait for the gateway.
    if (portal.gateway != nullptr && IcgAvailable(*portal.gateway) && RWPortal_ProcessIrp(request)) {
        return;
    }
    {
        std::lock_guard held(portal.lock);
        portal.queue.push_back(&request);
    }
    portal.semaphore.Release(1);
}

void RWPortal_Terminate(RWPortal& portal) {
    if (portal.threads.empty()) return;
    {
        std::lock_guard held(portal.lock);
        portal.stop = 1;
    }
    portal.semaphore.Release(static_cast<int32_t>(portal.threads.size()));
    for (auto& thread : portal.threads) thread->Wait();
    portal.threads.clear();
    // Requests queued after the last wake-up must not wait for ever.
    while (Request* request = TakeNext(portal)) request->Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
}

// Each semaphore count stands for one queued request (or, at the end, for one
// thread to stop), so the threads share the queue without draining it alone.
void RWPortal_Thread(RWPortal& portal) {
    RaisePriority();
    for (;;) {
        portal.semaphore.Wait(Timeout::Infinite());
        {
            std::lock_guard held(portal.lock);
            if (portal.stop != 0) return;
        }
        Request* request = TakeNext(portal);
        if (request == nullptr) continue;
        if (!IcgStartWhenAvailable(*portal.gateway, kIcgTransferWaitMs,
                                   [request] { return RWPortal_ProcessIrp(*request); })) {
            CVDRV_LOG("ICG is down\n");
            request->Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        }
    }
}

bool RWPortal_ProcessIrp(Request& request) {
    const uint64_t handle = request.DriverContext()[kPortalContextHandle];
    KDISK_STATUS result = 0;
    const char* failure = "KDisk_ReadSectorsAsync failed, %u\n";
    if (request.major() == MajorFunction::FlushBuffers) {
        failure = "KDisk_FlushAsync failed, %u\n";
        result = KDisk_FlushAsync(handle, request);
    } else if (request.major() == MajorFunction::DeviceControl) {
        failure = "KDisk_ZeroSectorsAsync failed, %u\n";
        result = KDisk_ZeroSectorsAsync(handle, request);
    } else if (request.major() != MajorFunction::Write) {
        result = KDisk_ReadSectorsAsync(handle, request.ByteOffset(), request.Length(), request);
    } else {
        failure = "KDisk_WriteSectorsAsync failed, %u\n";
        result = request.MappedBuffer() == nullptr && request.Length() != 0
                     ? KDISK_NO_MEMORY
                     : KDisk_WriteSectorsAsync(handle, request.MappedBuffer(), request.ByteOffset(), request.Length(),
                                               request);
    }
    if (result == KDISK_NO_SERVICE_REQUEST) {
        return false;
    }
    if (result != KDISK_SUCCESS) {
        CVDRV_LOG(failure, result);
        request.Complete(STATUS_UNSUCCESSFUL, 0);
    }
    return true;
}

}  // namespace cvdrv
