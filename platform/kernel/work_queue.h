#pragma once
// The system's work queue: routines queued from any thread run later on a
// few shared worker threads, in the order the workers pick them up.
#include <functional>

namespace cv::kernel {

// Queues `routine`; false when it cannot be queued (the queue is shutting down).
bool QueueWorkItem(std::function<void()> routine);
// Waits until every item queued so far has run.
void FlushWorkQueue();

}  // namespace cv::kernel
