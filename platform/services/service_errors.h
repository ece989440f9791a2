#pragma once
// Win32 error values of the service control manager that the base list does
// not carry.
#include <cstdint>

#include "platform/base/win32_errors.h"

namespace cv::svc {

inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDependentServicesRunning = 1051;
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceDependencyFail = 1068;
inline constexpr uint32_t kErrorCircularDependency = 1059;
inline constexpr uint32_t kErrorServiceDependencyDeleted = 1075;
inline constexpr uint32_t kErrorServiceNotInExe = 1083;

}  // namespace cv::svc
