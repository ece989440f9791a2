#pragma once
// Where a service's registration and run state live. Names compare without
// case, so run folders and logs use the lower-case name.
#include <filesystem>
#include <string>
#include <string_view>

namespace cv::svc {

// Non-empty, at most 256 characters, no path separators, not "." or "..".
bool ValidServiceName(std::string_view name);

// "System\CurrentControlSet\Services" and its subkey "<name>" in the machine hive.
inline constexpr std::string_view kServicesKeyPath = "System\\CurrentControlSet\\Services";
std::string ServiceKeyPath(std::string_view name);

// $CRYVANE_ROOT/run/cryvane/services/<name>: pid, status, control socket.
std::filesystem::path ServiceRunDir(std::string_view name);
std::filesystem::path ControlSocketPath(std::string_view name);

// $CRYVANE_ROOT/var/log/cryvane/services/<name>.log: the service's event log
// and the daemon's own output.
std::filesystem::path ServiceLogPath(std::string_view name);

}  // namespace cv::svc
