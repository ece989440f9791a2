#include "platform/sync/thread_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cv::sync::detail {

namespace {

enum class StatResult { kAlive, kDead, kUnknown };

// Reads state and start time from a /proc stat file. The command name in
// parentheses may hold spaces, so fields are counted from the last ')'.
StatResult ReadStat(const std::string& path, uint64_t& startTime) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ESRCH ? StatResult::kDead : StatResult::kUnknown;
    }
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) {
        return StatResult::kDead;  // an exiting task reads as empty
    }
    buffer[got] = '\0';
    const char* close = std::strrchr(buffer, ')');
    if (close == nullptr || close[1] != ' ') {
        return StatResult::kUnknown;
    }
    const char state = close[2];
    if (state == 'Z' || state == 'X' || state == 'x') {
        return StatResult::kDead;
    }
    // After ')' come state (field 3) ... starttime (field 22): skip 19 fields.
    const char* field = close + 2;
    for (int i = 0; i < 19 && field != nullptr; ++i) {
        field = std::strchr(field, ' ');
        if (field != nullptr) {
            ++field;
        }
    }
    if (field == nullptr) {
        return StatResult::kUnknown;
    }
    startTime = std::strtoull(field, nullptr, 10);
    return StatResult::kAlive;
}

std::string TaskStatPath(int32_t pid, int32_t tid) {
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
}

bool IsAlive(const ThreadId& id, int32_t tid) {
    if (id.pid <= 0 || tid <= 0) {
        return false;
    }
    uint64_t startTime = 0;
    switch (ReadStat(TaskStatPath(id.pid, tid), startTime)) {
        case StatResult::kAlive: return startTime == id.startTime;
        case StatResult::kDead: return false;
        case StatResult::kUnknown: break;
    }
    // /proc hidden from us (hidepid): a signal probe still tells existence.
    return ::syscall(SYS_tgkill, id.pid, tid, 0) == 0 || errno == EPERM;
}

ThreadId Identify(int32_t pid, int32_t tid) {
    ThreadId id{pid, tid, 0};
    ReadStat(TaskStatPath(pid, tid), id.startTime);
    return id;
}

}  // namespace

ThreadId CurrentThread() {
    // Cached per thread; a forked child has a new pid and tid, so refresh then.
    thread_local ThreadId cached;
    const int32_t pid = ::getpid();
    if (cached.pid != pid) {
        cached = Identify(pid, static_cast<int32_t>(::gettid()));
    }
    return cached;
}

ThreadId CurrentProcess() {
    thread_local ThreadId cached;
    thread_local int32_t cachedFor = 0;
    const int32_t pid = ::getpid();
    if (cachedFor != pid) {
        cached = Identify(pid, pid);
        cachedFor = pid;
    }
    return cached;
}

bool IsThreadAlive(const ThreadId& id) { return IsAlive(id, id.tid); }

bool IsProcessAlive(const ThreadId& id) {
    // The main thread of a process can end before the others; the process
    // lives while its /proc entry is not a zombie.
    if (id.pid <= 0) {
        return false;
    }
    uint64_t startTime = 0;
    switch (ReadStat("/proc/" + std::to_string(id.pid) + "/stat", startTime)) {
        case StatResult::kAlive: return startTime == id.startTime;
        case StatResult::kDead: return false;
        case StatResult::kUnknown: break;
    }
    return ::kill(id.pid, 0) == 0 || errno == EPERM;
}

}  // namespace cv::sync::detail
