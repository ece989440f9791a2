#pragma once
// Layout of a device control code: device type (bits 16-31), required access
// (bits 14-15), function (bits 2-13) and transfer method (bits 0-1).
#include <cstdint>

namespace cv::kernel {

enum TransferMethod : uint32_t {
    kMethodBuffered = 0,  // input and output share one system buffer
    kMethodInDirect = 1,
    kMethodOutDirect = 2,  // the output is a separate, directly mapped buffer
    kMethodNeither = 3,    // the driver sees the caller's own buffers
};

enum RequiredAccess : uint32_t {
    kFileAnyAccess = 0,
    kFileReadAccess = 1,
    kFileWriteAccess = 2,
};

constexpr uint32_t ControlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr uint32_t ControlCodeDeviceType(uint32_t code) { return code >> 16; }
constexpr uint32_t ControlCodeAccess(uint32_t code) { return (code >> 14) & 3; }
constexpr uint32_t ControlCodeFunction(uint32_t code) { return (code >> 2) & 0xFFF; }
constexpr uint32_t ControlCodeMethod(uint32_t code) { return code & 3; }

}  // namespace cv::kernel
