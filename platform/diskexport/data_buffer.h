#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/byte_buffer.h"

namespace cv::diskexport_detail {

// Request data. Not zeroed when made: a read's buffer is filled whole before
// it is answered with success (the backend's contract), a write's is a copy
// (made only where the write cannot keep the frame it came in).
using DataBuffer = std::vector<std::byte, DefaultInitAllocator<std::byte>>;

// The buffer libfuse read a request into (malloc'd): a write keeps it, so its
// data is not copied out of it.
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
using ReceivedFrame = std::unique_ptr<void, FreeMemory>;

}  // namespace cv::diskexport_detail
