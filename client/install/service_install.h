#pragma once
// Registering and starting the driver host and the mount service through the
// service manager. Changing services needs root: for anyone else every
// registration and start is refused (5), logged, and changes nothing.
#include <string_view>

namespace cv::volume {

// Registers the driver host, `program` of the installation folder, as the
// kernel-driver service `serviceName` ("Type" 1, "Start" 1, "ErrorControl"
// 1, "ImagePath" the quoted program path, "DisplayName"), or writes an
// existing registration's values afresh; then starts it, whatever came of
// that. Failures are logged.
void InstallDriver(std::string_view program, std::string_view serviceName, std::string_view displayName);

// Registers `serviceName` as a service of its own process, started
// automatically, with `programPath` as its program and no dependencies.
bool InstallService(std::string_view serviceName, std::string_view programPath);

// As InstallService, or writes an existing registration's values afresh (an
// installation that replaced another one at another folder).
bool RegisterServiceAfresh(std::string_view serviceName, std::string_view programPath);

bool IsServiceInstalled(std::string_view name);

// True when the service was started; false (logged "Failed to open service
// %s" when there is none, "Failed to start service %s" unless it already
// runs) otherwise.
bool StartServiceByName(std::string_view name);

}  // namespace cv::volume
