#include "platform/kernel/cancel_safe_queue.h"

namespace cv::kernel {

void CancelSafeQueue::InsertIrp(Request& request) {
    routines_.acquireLock();
    routines_.insert(request);
    request.MarkPending();
    request.SetCancelRoutine([this](Request& cancelled) { CancelQueued(cancelled); });
    // A cancel that came before the routine was set found nothing to run:
    // take the routine back and cancel here. If the cancel took it, it runs
    // CancelQueued as soon as the lock is free.
    if (request.IsCancelled() && request.SetCancelRoutine(nullptr)) {
        routines_.remove(request);
        routines_.releaseLock();
        routines_.completeCanceled(request);
        return;
    }
    routines_.releaseLock();
}

Request* CancelSafeQueue::RemoveNextIrp(const void* peekContext) {
    routines_.acquireLock();
    Request* request = routines_.peekNext(nullptr, peekContext);
    // A request whose cancel routine is already gone is being cancelled; its
    // canceller removes it.
    while (request != nullptr && !request->SetCancelRoutine(nullptr)) {
        request = routines_.peekNext(request, peekContext);
    }
    if (request != nullptr) {
        routines_.remove(*request);
    }
    routines_.releaseLock();
    return request;
}

void CancelSafeQueue::CancelQueued(Request& request) {
    routines_.acquireLock();
    routines_.remove(request);
    routines_.releaseLock();
    routines_.completeCanceled(request);
}

}  // namespace cv::kernel
