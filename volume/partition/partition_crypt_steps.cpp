/*
 * Keeps one process-wide step observer, swapped atomically by a test, and hands it each step
 * reached; with none set, reaching a step does nothing.
 */
#include "volume/partition/partition_crypt_steps.h"

#include <atomic>

namespace cv::volume {
namespace {

std::atomic<PartitionCryptObserver> gObserver{nullptr};

}  // namespace

PartitionCryptObserver SetPartitionCryptObserver(PartitionCryptObserver observer) {
    return gObserver.exchange(observer);
}

namespace detail {

void ReachPartitionCryptStep(PartitionCryptStep step) {
    if (PartitionCryptObserver observer = gObserver.load()) observer(step);
}

}  // namespace detail
}  // namespace cv::volume
