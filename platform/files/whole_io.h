#pragma once
// Reading and writing a whole buffer through the process's file calls
// (file_calls.h), however many calls the system takes for it.
#include <cstdint>
#include <span>

namespace cv::files {

// All bytes at `offset`, repeating short and interrupted writes: 0, or the
// Win32 error of the failing write (a write that takes nothing: kWriteFault).
uint32_t WriteAllAt(int fd, std::span<const uint8_t> bytes, uint64_t offset);
// All bytes at `offset`: 0, 38 (kHandleEof) when the file ends first, or the
// Win32 error of the failing read.
uint32_t ReadAllAt(int fd, std::span<uint8_t> out, uint64_t offset);

}  // namespace cv::files
