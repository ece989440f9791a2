#pragma once
// The service's side: the program started by the manager hands its service
// main to the dispatcher, which serves the control socket while the main runs.
// The main registers a control handler and reports its status; controls arrive
// on the dispatcher's control thread and are passed to the handler.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_status.h"

namespace cv::svc {

using ServiceMain = std::function<void(const std::vector<std::string>& args)>;
using ControlHandler = std::function<void(uint32_t control)>;

// Runs the service main (arguments: the service name) and returns 0 when it
// has returned. 1063 at once when the program was not started by the manager
// as that service (run from a command line); 1056 when called twice. While it
// runs, SIGTERM and SIGINT (as the system sends at shutdown) are passed to the
// handler as the stop control.
uint32_t RunDispatcher(std::string_view name, const ServiceMain& main);

// Where a service reports its status; valid while the dispatcher runs.
class StatusReporter;

// Registers the handler of the service the dispatcher runs; null with the last
// error 1083 for another name or outside the dispatcher.
StatusReporter* RegisterControlHandler(std::string_view name, ControlHandler handler);

// Records the status (seen by the manager and answered to controls).
bool ReportStatus(StatusReporter* reporter, const ServiceStatus& status);

}  // namespace cv::svc
