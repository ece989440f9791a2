/*
 * Holds one process-wide observer that each reached header-write step is handed to; setting it
 * swaps atomically and returns the previous observer.
 */
#include "volume/headerfile/header_write_steps.h"

#include <atomic>

namespace cv::volume {
namespace {

std::atomic<HeaderWriteObserver> gObserver{nullptr};

}  // namespace

HeaderWriteObserver SetHeaderWriteObserver(HeaderWriteObserver observer) { return gObserver.exchange(observer); }

namespace detail {

void ReachStep(HeaderWriteStep step) {
    // A null observer, the starting state, makes every step pass unobserved.
    if (HeaderWriteObserver observer = gObserver.load()) observer(step);
}

}  // namespace detail
}  // namespace cv::volume
