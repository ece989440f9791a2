#pragma once
// Who owns or holds a named object, told apart from a later process or
// thread that reuses the same id: (pid, tid, start time since boot).
#include <cstdint>

namespace cv::sync::detail {

struct ThreadId {
    int32_t pid = 0;
    int32_t tid = 0;
    uint64_t startTime = 0;  // clock ticks since boot, from /proc

    bool empty() const { return pid == 0; }
    bool operator==(const ThreadId&) const = default;
};
static_assert(sizeof(ThreadId) == 16);

// The calling thread (tid and start time of the thread; pid of the process).
ThreadId CurrentThread();
// The calling process: tid and start time of its main thread.
ThreadId CurrentProcess();

// False once the thread (or for IsProcessAlive, the process) has ended,
// including when it is a zombie or its id now belongs to someone else.
bool IsThreadAlive(const ThreadId& id);
bool IsProcessAlive(const ThreadId& id);

}  // namespace cv::sync::detail
