#pragma once
// A service's run state under its run folder: "process" (pid and start time,
// written by the manager that launched it) and "status" (the 28-byte status
// record, written by the manager at launch and by the service afterwards).
// Both are replaced atomically (temporary file + rename).
#include <cstdint>
#include <string_view>

#include "platform/services/process_identity.h"
#include "platform/services/service_status.h"

namespace cv::svc::detail {

uint32_t WriteStatusRecord(std::string_view name, const ServiceStatus& status);
uint32_t WriteProcessRecord(std::string_view name, const ProcessIdentity& process);

struct RunState {
    ServiceStatus status;     // as reported; stopped when nothing runs
    ProcessIdentity process;  // valid while alive
    bool alive = false;
};

// The state as the manager sees it. A recorded process that no longer runs
// (ended, crashed, pid reused) reads as stopped; when it ended without
// reporting so, the exit code is ERROR_PROCESS_ABORTED.
RunState ReadRunState(std::string_view name, uint32_t registeredType);

}  // namespace cv::svc::detail
