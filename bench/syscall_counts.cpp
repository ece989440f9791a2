/*
 * Counts the system calls of a set of processes while a piece of work runs, using the kernel's
 * trace points as perf counters. Each thread listed under /proc/<pid>/task gets three counters,
 * created disabled and inheriting, so threads started later add into the same counters. All
 * counters are enabled just before work() and disabled just after it, then read and summed per
 * kind. Any failure to set up, or a failing work(), gives nullopt with `error` explaining it.
 */
#include "bench/syscall_counts.h"

#include <linux/futex.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/unique_fd.h"

namespace cv::bench {
namespace {

// Indexes both the trace point array and the per-kind counter sets; kCounters is their count, 3.
enum Counter { kCalls, kFutexCalls, kFutexWakes, kCounters };

// The futex operations that wake waiters, with and without the private flag.
std::string WakeFilter() {
    // Builds a tracepoint filter of six terms: three wake operations, each with and without the
    // private flag, such as "op == 1 || op == 129 || ..." since FUTEX_WAKE is 1 and
    // FUTEX_PRIVATE_FLAG is 128.
    std::string filter;
    for (const int op : {FUTEX_WAKE, FUTEX_WAKE_OP, FUTEX_WAKE_BITSET}) {
        for (const int flags : {0, FUTEX_PRIVATE_FLAG}) {
            filter += (filter.empty() ? "" : " || ") + std::string("op == ") + std::to_string(op | flags);
        }
    }
    return filter;
}

// The perf event number of a trace point ("raw_syscalls/sys_enter"); 0 when
// the kernel has none.
uint64_t TracePoint(const std::string& name) {
    // The tracefs mount point is tried first, then the older path under debugfs; the first id file
    // that parses wins.
    for (const char* tracing : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        std::ifstream id(std::string(tracing) + "/events/" + name + "/id");
        uint64_t number = 0;
        if (id >> number) return number;
    }
    return 0;
}

// disabled keeps the counter idle until PERF_EVENT_IOC_ENABLE; inherit makes threads the thread
// creates later count into this fd; cpu -1 follows the thread on every CPU. On failure the fd
// holds -1 and errno is set by the syscall.
UniqueFd OpenCounter(uint64_t tracePoint, pid_t thread) {
    perf_event_attr attr{};
    attr.size = sizeof(attr);
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = tracePoint;
    attr.disabled = 1;
    attr.inherit = 1;
    return UniqueFd(int(::syscall(SYS_perf_event_open, &attr, thread, -1, -1, PERF_FLAG_FD_CLOEXEC)));
}

}  // namespace

std::optional<SyscallCounts> CountSyscalls(const std::vector<pid_t>& processes, const std::function<bool()>& work,
                                           std::string& error) {
    // The futex trace point appears twice: the third counter gets the wake filter, so it counts
    // only the wakes among the futex calls.
    const std::array<uint64_t, kCounters> points{TracePoint("raw_syscalls/sys_enter"),
                                                 TracePoint("syscalls/sys_enter_futex"),
                                                 TracePoint("syscalls/sys_enter_futex")};
    // The third entry is the same point as the second, so checking the first two covers all three.
    if (points[kCalls] == 0 || points[kFutexCalls] == 0) {
        error = "the kernel's system call trace points are not there (is tracefs mounted?)";
        return std::nullopt;
    }
    const std::string wakes = WakeFilter();
    std::array<std::vector<UniqueFd>, kCounters> counters;
    for (const pid_t process : processes) {
        std::error_code listed;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", listed)) {
            const pid_t thread = pid_t(std::stol(task.path().filename().string()));
            for (int counter = 0; counter < kCounters; ++counter) {
                UniqueFd fd = OpenCounter(points[counter], thread);
                // A thread that exited between listing and opening is skipped; counters already
                // opened for it stay in their sets.
                if (!fd.valid() && errno == ESRCH) break;  // the thread ended meanwhile
                if (!fd.valid() ||
                    (counter == kFutexWakes && ::ioctl(fd.get(), PERF_EVENT_IOC_SET_FILTER, wakes.c_str()) != 0)) {
                    error = "perf_event_open for thread " + std::to_string(thread) + ": " + std::strerror(errno);
                    return std::nullopt;
                }
                counters[counter].push_back(std::move(fd));
            }
        }
        // The directory error is checked only after iterating, as a failed directory_iterator just
        // yields no entries.
        if (listed) {
            error = "the threads of process " + std::to_string(process) + ": " + listed.message();
            return std::nullopt;
        }
    }
    for (const auto& set : counters) {
        // Enable and disable results are not checked; a counter that stays off reads 0.
        for (const UniqueFd& fd : set) ::ioctl(fd.get(), PERF_EVENT_IOC_ENABLE, 0);
    }
    const bool worked = work();
    for (const auto& set : counters) {
        for (const UniqueFd& fd : set) ::ioctl(fd.get(), PERF_EVENT_IOC_DISABLE, 0);
    }
    if (!worked) {
        error = "the counted work failed";
        return std::nullopt;
    }
    std::array<uint64_t, kCounters> totals{};
    for (int counter = 0; counter < kCounters; ++counter) {
        for (const UniqueFd& fd : counters[counter]) {
            uint64_t value = 0;
            // Without read_format flags a read returns the bare 64-bit count; a short read leaves
            // that counter out of the total.
            if (::read(fd.get(), &value, sizeof(value)) == ssize_t(sizeof(value))) totals[counter] += value;
        }
    }
    return SyscallCounts{totals[kCalls], totals[kFutexCalls], totals[kFutexWakes]};
}

}  // namespace cv::bench
