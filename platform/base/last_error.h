#pragma once
// The calling thread's last error, as Windows keeps it: a 32-bit Win32 error
// value that a failing call sets and the caller reads afterwards.
#include <cstdint>

namespace cv {

uint32_t GetLastError();
void SetLastError(uint32_t error);

// Turns an errno value into the Win32 error that a caller of the product sees
// (ENOENT -> 2, EACCES -> 5, ...); unknown values become 31 (general failure).
uint32_t Win32ErrorFromErrno(int err);

}  // namespace cv
