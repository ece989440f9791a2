#pragma once
// System threads (a driver's worker threads) and the identity of the current one.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/kernel/ntstatus.h"

namespace cv::kernel {

class SystemThread {
public:
    // Starts `routine` on a new thread; STATUS_INSUFFICIENT_RESOURCES when the
    // system refuses one.
    static NTSTATUS Create(std::function<void()> routine, std::unique_ptr<SystemThread>& out);
    ~SystemThread();  // waits for the thread if nobody did
    // Waits for the thread to end (the wait on the referenced thread object).
    void Wait();

private:
    SystemThread() = default;
    std::thread thread_;
};

// The kernel's thread id of the calling thread.
uint64_t CurrentThreadId();

}  // namespace cv::kernel
