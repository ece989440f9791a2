/*
 * Holds one process-wide observer of re-encryption steps; SetRecryptObserver swaps it atomically
 * and returns the previous one, and ReachRecryptStep calls it only when one is set.
 */
#include "volume/recrypt/recrypt_steps.h"

#include <atomic>

namespace cv::volume {
namespace {

std::atomic<RecryptObserver> gObserver{nullptr};

}  // namespace

RecryptObserver SetRecryptObserver(RecryptObserver observer) { return gObserver.exchange(observer); }

namespace detail {

void ReachRecryptStep(RecryptStep step) {
    if (RecryptObserver observer = gObserver.load()) observer(step);
}

}  // namespace detail
}  // namespace cv::volume
