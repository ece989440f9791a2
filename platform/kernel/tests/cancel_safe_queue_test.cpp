/*
 * Tests CancelSafeQueue with a fixture that backs it with a std::list and a std::mutex. The
 * fixture's cancel routine counts cancellations and completes each request with STATUS_CANCELLED.
 * The cases check removal in insertion order and by file object, that cancelling a queued request
 * completes and unlinks it, that a request cancelled before insertion is completed instead of
 * queued, and that a removed request ignores a later cancel.
 */
#include "platform/kernel/cancel_safe_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <mutex>

namespace cv::kernel {
namespace {

class CancelSafeQueueTest : public ::testing::Test {
protected:
    CancelSafeQueue queue_{CancelSafeQueue::Routines{
        [this](Request& r) { list_.push_back(&r); }, [this](Request& r) { list_.remove(&r); },
        [this](Request* after, const void* context) -> Request* {
            // A peek resumes after `after`, or starts at the front. A null context matches any
            // request.
            auto at = after ? std::next(std::find(list_.begin(), list_.end(), after)) : list_.begin();
            for (; at != list_.end(); ++at) {
                if (!context || (*at)->fileObject() == context) return *at;
            }
            return nullptr;
        },
        [this] { lock_.lock(); }, [this] { lock_.unlock(); },
        [this](Request& r) {
            ++cancelled_;
            r.Complete(STATUS_CANCELLED, 0);
        }}};
    std::list<Request*> list_;
    std::mutex lock_;
    int cancelled_ = 0;
};

TEST_F(CancelSafeQueueTest, RemovesInOrderAndByContext) {
    int a = 0, b = 0;
    auto first = Request::Plain(MajorFunction::DeviceControl, Requester{}, &a);
    auto second = Request::Plain(MajorFunction::DeviceControl, Requester{}, &b);
    queue_.InsertIrp(*first);
    queue_.InsertIrp(*second);
    EXPECT_TRUE(first->IsPending());
    // The file object selects second even though first is ahead of it.
    EXPECT_EQ(queue_.RemoveNextIrp(&b), second.get());
    EXPECT_EQ(queue_.RemoveNextIrp(), first.get());
    EXPECT_EQ(queue_.RemoveNextIrp(), nullptr);
}

TEST_F(CancelSafeQueueTest, CancelWhileQueuedCompletesAndUnlinks) {
    auto request = Request::Plain(MajorFunction::DeviceControl, Requester{});
    queue_.InsertIrp(*request);
    // The test expects this to unlink the request and count exactly one cancellation.
    request->Cancel();
    EXPECT_EQ(cancelled_, 1);
    EXPECT_EQ(request->status(), STATUS_CANCELLED);
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(queue_.RemoveNextIrp(), nullptr);
}

TEST_F(CancelSafeQueueTest, RequestOfAGoneCallerIsNotQueued) {
    auto request = Request::Plain(MajorFunction::DeviceControl, Requester{});
    request->Cancel();  // the handle closed before the driver saw the request
    // The request is already cancelled, so insertion is expected to complete it rather than link
    // it.
    queue_.InsertIrp(*request);
    EXPECT_EQ(cancelled_, 1);
    EXPECT_TRUE(list_.empty());
}

TEST_F(CancelSafeQueueTest, RemovedRequestIsNoLongerCancellable) {
    auto request = Request::Plain(MajorFunction::DeviceControl, Requester{});
    queue_.InsertIrp(*request);
    ASSERT_EQ(queue_.RemoveNextIrp(), request.get());
    request->Cancel();
    EXPECT_EQ(cancelled_, 0);
    // Removal is expected to have taken the cancel routine, so Cancel only marks the request.
    EXPECT_FALSE(request->IsCompleted());
}

}  // namespace
}  // namespace cv::kernel
