#pragma once
// Service types, start modes, states and controls with their Windows numbers,
// and the status record a service reports.
#include <bit>
#include <cstdint>

namespace cv::svc {

enum ServiceType : uint32_t {
    kKernelDriver = 0x01,
    kFileSystemDriver = 0x02,
    kOwnProcess = 0x10,
    kShareProcess = 0x20,
};

enum StartType : uint32_t {
    kBootStart = 0,
    kSystemStart = 1,
    kAutoStart = 2,
    kDemandStart = 3,
    kDisabled = 4,
};

enum ErrorControl : uint32_t {
    kErrorIgnore = 0,
    kErrorNormal = 1,
    kErrorSevere = 2,
    kErrorCritical = 3,
};

enum ServiceState : uint32_t {
    kStopped = 1,
    kStartPending = 2,
    kStopPending = 3,
    kRunning = 4,
    kContinuePending = 5,
    kPausePending = 6,
    kPaused = 7,
};

enum ServiceControl : uint32_t {
    kControlStop = 1,
    kControlPause = 2,
    kControlContinue = 3,
    kControlInterrogate = 4,
    kControlShutdown = 5,
    // 128..255: controls of the service's own.
    kFirstUserControl = 128,
    kLastUserControl = 255,
};

enum ControlsAccepted : uint32_t {
    kAcceptStop = 0x01,
    kAcceptPauseContinue = 0x02,
    kAcceptShutdown = 0x04,
};

inline bool IsDriverType(uint32_t type) { return type == kKernelDriver || type == kFileSystemDriver; }

// SERVICE_STATUS: kept in the service's run folder and sent over its control
// socket, so its layout is fixed.
struct ServiceStatus {
    uint32_t serviceType = kOwnProcess;
    uint32_t currentState = kStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};
static_assert(sizeof(ServiceStatus) == 28);
static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

}  // namespace cv::svc
