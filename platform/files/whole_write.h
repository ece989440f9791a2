#pragma once
// Writing a whole buffer through the process's file calls (file_calls.h),
// however many writes the system takes for it.
#include <cstdint>
#include <span>

namespace cv::files {

// All bytes at `offset`, repeating short and interrupted writes: 0, or the
// Win32 error of the failing write (a write that takes nothing: kWriteFault).
uint32_t WriteAllAt(int fd, std::span<const uint8_t> bytes, uint64_t offset);

}  // namespace cv::files
