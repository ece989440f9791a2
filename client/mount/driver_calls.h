#pragma once
// What every entry point of the mount library shares: the driver's handle,
// its control calls, the statuses its and the key builder's errors become,
// and bounded copies of text into the library's fixed buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cv::volume {

// LoadDrivers, then whether the driver's handle is there.
bool DriverLoaded();
// One control call on the driver's handle: the Win32 error (0 success).
uint32_t CallDriver(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                    uint32_t* returned = nullptr);
// The status of a refused mount or query: ERROR_CRC (the key material does
// not open the header) 11, ERROR_INVALID_FUNCTION (no valid image) 9, else 1.
int DriverErrorStatus(uint32_t error);
// The status of a mount whose key could not be built (a kKeyBuild... status).
int KeyBuildMountStatus(uint32_t status);

// Copies text into a buffer of `size` bytes, terminated, cut at a character
// boundary when it does not fit.
void CopyText(char* out, size_t size, std::string_view text);

}  // namespace cv::volume
