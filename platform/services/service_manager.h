#pragma once
// The service control manager: registrations in the machine registry, services
// run as daemons whose state lives under $CRYVANE_ROOT/run/cryvane/services.
//
// Changing anything (create, remove, start, stop, any control but interrogate)
// needs root, as Windows needs an administrator; querying is open to everyone.
// Results are Win32 error values: 0 success, 5 not root, 87 bad argument,
// 123 bad name, 1052 control not valid for the service, 1053 no answer in
// time, 1056 already running, 1058 disabled, 1059 circular dependency,
// 1060 no such service, 1061 cannot accept controls now, 1062 not running,
// 1067 the process ended unexpectedly, 1068 a dependency failed, 1073 exists.
#include <cstdint>
#include <string_view>

#include "platform/services/service_config.h"
#include "platform/services/service_status.h"

namespace cv::svc {

uint32_t Create(const ServiceConfig& config);
// Writes an existing service's registration afresh from `config` (its values
// as Create writes them; others it holds stay); 1060 when there is none.
uint32_t ChangeConfig(const ServiceConfig& config);
// Removes the registration; a running service keeps running until stopped.
uint32_t Remove(std::string_view name);
bool IsInstalled(std::string_view name);
uint32_t ReadConfig(std::string_view name, ServiceConfig& out);

// Starts the service after its dependencies (each started first, in order,
// unless it already runs). Returns once the service reports running, or
// stopped (then its exit code), or ends; 1053 (and the process is ended) when
// it stays pending for 30 s. A driver service counts as running once its
// program runs. A service that is stopping is waited for (up to 30 s) and
// then started again; so is one still running while a dependency of it had to
// be started anew, once it reports stopping within 2 s (it lost that
// dependency).
uint32_t Start(std::string_view name);

// Sends a control (1..5, or 128..255 of the service's own) and returns the
// status the service answers with.
uint32_t Control(std::string_view name, uint32_t control, ServiceStatus& status);

// Sends the stop control (or SIGTERM to a program without a control socket)
// and waits until the process ends; after killAfterMs the process group is
// killed. The final status is returned.
inline constexpr uint32_t kDefaultStopWaitMs = 20000;
// Sends the stop control (or SIGTERM to the process group of a program
// without a control socket) and returns at once, without waiting for the end:
// for callers that watch the status themselves. 1062 when it does not run.
uint32_t SendStop(std::string_view name);
uint32_t Stop(std::string_view name, ServiceStatus& status, uint32_t killAfterMs = kDefaultStopWaitMs);

// The current status; a recorded process that no longer runs reads as stopped.
uint32_t QueryStatus(std::string_view name, ServiceStatus& status);

}  // namespace cv::svc
