#pragma once
// The Win32 error a caller of DeviceIoControl sees for the driver's NTSTATUS.
#include <cstdint>

#include "platform/kernel/ntstatus.h"

namespace cv::devio {

// 0 for success values; 317 (no message for the value) for unknown ones, as Windows does.
uint32_t Win32ErrorFromStatus(cv::kernel::NTSTATUS status);

}  // namespace cv::devio
