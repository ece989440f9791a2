#pragma once
// The system calls that processes make while a piece of work runs, counted
// by the kernel's trace points through perf events on each of their
// threads (threads those start meanwhile are counted with them).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::bench {

struct SyscallCounts {
    uint64_t calls = 0;       // every system call
    uint64_t futexCalls = 0;  // futex, whatever its operation
    uint64_t futexWakes = 0;  // futex calls that wake waiters (FUTEX_WAKE, _WAKE_OP, _WAKE_BITSET)
};

// The counts of `processes` while work() runs; nullopt with `error` set when
// the counters could not be set up or work() failed.
std::optional<SyscallCounts> CountSyscalls(const std::vector<pid_t>& processes, const std::function<bool()>& work,
                                           std::string& error);

}  // namespace cv::bench
