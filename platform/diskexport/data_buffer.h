#pragma once
#include <cstddef>
#include <vector>

#include "platform/base/byte_buffer.h"

namespace cv::diskexport_detail {

// Request data. Not zeroed when made: a read's buffer is filled whole before
// it is answered with success (the backend's contract), a write's is a copy.
using DataBuffer = std::vector<std::byte, DefaultInitAllocator<std::byte>>;

}  // namespace cv::diskexport_detail
