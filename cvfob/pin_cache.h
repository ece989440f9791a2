#pragma once
// A handle's PIN cache: 64 bytes of locked memory holding the user PIN
// (NUL-terminated, at most 63 bytes), made by the first PIN stored, wiped
// when it is forgotten and released with the handle. Under the global mutex.
#include <span>

#include "cvfob/device_handle.h"

namespace cvfob {

// Zeroes a field and copies as much of text as leaves room for its
// terminator (nothing for null).
void CopyCut(std::span<char> field, const char* text);

// Stores the PIN (cut to 63 bytes; empty or null clears it): 3 when the
// locked buffer cannot be had.
CvtStatus StorePin(CvfobHandleData& handle, const char* pin);
void ForgetPin(CvfobHandleData& handle);
bool PinEntered(const CvfobHandleData& handle);
// The cached PIN into a field (empty when none).
void CopyCachedPin(const CvfobHandleData& handle, std::span<char> field);

}  // namespace cvfob
