#pragma once
// A process named by its pid and its start time, so that a recorded pid that
// the system has since given to another process is not taken for the service.
#include <sys/types.h>

#include <cstdint>

namespace cv::svc::detail {

struct ProcessIdentity {
    pid_t pid = 0;
    uint64_t startTime = 0;  // clock ticks after boot (/proc/<pid>/stat)
};

// The identity of a live process; false when it does not exist or is a zombie.
bool IdentifyProcess(pid_t pid, ProcessIdentity& out);

// True while that very process runs (not ended, not a zombie, pid not reused).
bool IsAlive(const ProcessIdentity& process);

}  // namespace cv::svc::detail
