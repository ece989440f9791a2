#pragma once
// A queue of pending requests that stays consistent when a request is
// cancelled while queued (its caller's handle closes). The owner supplies the
// six routines that keep its own list, count and lock; the queue adds the
// cancel handling around them.
#include <functional>

#include "platform/kernel/request.h"

namespace cv::kernel {

class CancelSafeQueue {
public:
    struct Routines {
        std::function<void(Request&)> insert;
        std::function<void(Request&)> remove;
        // The first queued request after `after` (or the first at all when
        // `after` is null) that matches `context` (any when null).
        std::function<Request*(Request* after, const void* context)> peekNext;
        std::function<void()> acquireLock;
        std::function<void()> releaseLock;
        std::function<void(Request&)> completeCanceled;
    };

    explicit CancelSafeQueue(Routines routines) : routines_(std::move(routines)) {}
    CancelSafeQueue(const CancelSafeQueue&) = delete;
    CancelSafeQueue& operator=(const CancelSafeQueue&) = delete;

    // Queues the request and marks it pending. A request whose caller already
    // went away is completed as cancelled instead.
    void InsertIrp(Request& request);
    // Takes the next queued request matching `peekContext` (any when null);
    // null when there is none.
    Request* RemoveNextIrp(const void* peekContext = nullptr);

private:
    void CancelQueued(Request& request);

    Routines routines_;
};

}  // namespace cv::kernel
