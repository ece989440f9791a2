#include "platform/memory/steady_heap.h"

#include <malloc.h>

namespace cv::mem {

namespace {
// Above the largest transfer buffer (a 1 MiB frame and its header).
constexpr int kMmapThreshold = 4 << 20;
// A few dozen transfers' buffers.
constexpr int kTrimThreshold = 64 << 20;
}  // namespace

void KeepTransferBuffersMapped() {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void ShareOneHeap() { mallopt(M_ARENA_MAX, 1); }

void ReturnFreeHeapMemory() { malloc_trim(0); }

}  // namespace cv::mem
