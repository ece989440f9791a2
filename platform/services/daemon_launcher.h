#pragma once
// Launches a service's program as a daemon: detached from the caller (double
// fork, so the caller keeps no child), in a session and process group of its
// own, with standard input from /dev/null and its output appended to the
// service's log, and CRYVANE_SERVICE_NAME naming the service it runs as.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/process_identity.h"

namespace cv::svc {

// Set in a launched service's environment; the dispatcher connects only when
// it names the service the program runs.
inline constexpr const char* kServiceNameVariable = "CRYVANE_SERVICE_NAME";

namespace detail {

// 0 once the program runs (exec succeeded), with its identity; otherwise the
// Win32 error of the failed exec (2 missing program, 5 not executable...).
uint32_t LaunchDaemon(std::string_view name, const std::vector<std::string>& command, ProcessIdentity& out);

}  // namespace detail
}  // namespace cv::svc
