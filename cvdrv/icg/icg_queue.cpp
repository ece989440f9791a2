// The gateway's queue of pending service requests, its availability event and
// the service-down flag.
#include <algorithm>
#include <chrono>
#include <thread>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {
// Inclusive: 4 queued requests count as unavailable, 5 through 63 as available.
bool InAvailableRange(int32_t count) { return count >= kIcgMinAvailable && count <= kIcgMaxAvailable; }
}  // namespace

IcgGateway::IcgGateway() = default;
IcgGateway::~IcgGateway() = default;

void IcgCsqInsertIrp(IcgGateway& gateway, Request& request) {
    gateway.queue.push_back(&request);
    // A newly queued service request means the service is back, so IcgWaitAvailable waits again
    // instead of failing at once.
    gateway.serviceDown.store(0);
    // fetch_add returns the old count, so adding 1 gives the new one. The fifth insert sets the
    // event; inserts past 63 leave it as it is.
    if (InAvailableRange(gateway.queuedCount.fetch_add(1) + 1)) {
        gateway.available.Set();
    }
}

void IcgCsqRemoveIrp(IcgGateway& gateway, Request& request) {
    gateway.queue.remove(&request);
    // A removal that leaves the range resets the event. Going from 5 to 4 resets it; going from 64
    // to 63 also resets it, because the pre-removal count of 64 is not checked.
    if (!InAvailableRange(gateway.queuedCount.fetch_sub(1) - 1)) {
        gateway.available.Reset();
    }
}

// Resumes just past `after`; if `after` is no longer queued, find reaches the end and the result
// is null. A null context matches any request, otherwise only requests of that file object match.
Request* IcgCsqPeekNextIrp(IcgGateway& gateway, Request* after, const void* context) {
    auto at = gateway.queue.begin();
    if (after != nullptr) {
        at = std::find(gateway.queue.begin(), gateway.queue.end(), after);
        if (at != gateway.queue.end()) {
            ++at;
        }
    }
    for (; at != gateway.queue.end(); ++at) {
        if (context == nullptr || (*at)->fileObject() == context) {
            return *at;
        }
    }
    return nullptr;
}

void IcgCsqAcquireLock(IcgGateway& gateway) { gateway.queueLock.Acquire(); }
void IcgCsqReleaseLock(IcgGateway& gateway) { gateway.queueLock.Release(); }

void IcgCsqCompleteCanceledIrp(IcgGateway& gateway, Request& request) {
    // The service closed its handle, ended or cancelled its I/O.
    gateway.serviceDown.store(1);
    request.Complete(STATUS_CANCELLED, 0);
}

NTSTATUS ICGInitialize(IcgGateway& gateway) {
    // The counter starts at 0, so LinkCall hands out 1 as the first call id.
    gateway.callCounter.store(0);
    gateway.queuedCount.store(0);
    gateway.serviceDown.store(0);
    gateway.available.Reset();
    gateway.callRecords = std::make_unique<LookasideList>(sizeof(IcgCallRecord));
    // The routines capture the gateway by reference; the queue is one of its members, so it cannot
    // outlive it.
    gateway.cancelSafeQueue = std::make_unique<CancelSafeQueue>(CancelSafeQueue::Routines{
        [&gateway](Request& r) { IcgCsqInsertIrp(gateway, r); },
        [&gateway](Request& r) { IcgCsqRemoveIrp(gateway, r); },
        [&gateway](Request* after, const void* context) { return IcgCsqPeekNextIrp(gateway, after, context); },
        [&gateway] { IcgCsqAcquireLock(gateway); },
        [&gateway] { IcgCsqReleaseLock(gateway); },
        [&gateway](Request& r) { IcgCsqCompleteCanceledIrp(gateway, r); },
    });
    return STATUS_SUCCESS;
}

bool IcgAvailable(const IcgGateway& gateway) { return InAvailableRange(gateway.queuedCount.load()); }

bool IcgWaitAvailable(IcgGateway& gateway, uint32_t timeoutMs) {
    if (IcgAvailable(gateway)) {
        return true;
    }
    // With too few requests queued and the service down, the wait would only run out its time-out.
    if (gateway.serviceDown.load() != 0) {
        CVDRV_LOG("ICG is not available: service is down\n");
        return false;
    }
    CVDRV_LOG("ICG is not available: waiting...\n");
    // Milliseconds become 100 ns units: 5000 ms becomes 50,000,000.
    if (gateway.available.Wait(Timeout::Relative100ns(static_cast<int64_t>(timeoutMs) * 10000)) != STATUS_SUCCESS) {
        CVDRV_LOG("ICG still unavailable\n");
        return false;
    }
    CVDRV_LOG("ICG is available after waiting\n");
    return true;
}

bool IcgStartWhenAvailable(IcgGateway& gateway, uint32_t timeoutMs, const std::function<bool()>& start) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Clamps to zero once the deadline has passed, so a late round only checks availability
    // without waiting.
    const auto msLeft = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<uint32_t>(std::max<int64_t>(left, 0));
    };
    while (IcgWaitAvailable(gateway, msLeft())) {
        // False means another thread took the last request between the look and the take, so the
        // loop waits and tries again.
        if (start()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        // The queue refills as the service answers: let it run (the portal's
        // threads run at real-time priority and must not spin).
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Reached when the gateway stayed unavailable or the deadline passed without a successful
    // start.
    return false;
}

}  // namespace cvdrv
