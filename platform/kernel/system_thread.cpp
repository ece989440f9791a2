/*
 * Wraps std::thread as a driver worker thread that is joined on destruction, and caches the
 * calling thread's kernel thread id.
 */
#include "platform/kernel/system_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace cv::kernel {

NTSTATUS SystemThread::Create(std::function<void()> routine, std::unique_ptr<SystemThread>& out) {
    std::unique_ptr<SystemThread> thread(new SystemThread());
    try {
        thread->thread_ = std::thread(std::move(routine));
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can start; out is left untouched.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    out = std::move(thread);
    return STATUS_SUCCESS;
}

// Destroying the owner therefore blocks until the routine returns.
SystemThread::~SystemThread() { Wait(); }

void SystemThread::Wait() {
    // After an earlier Wait the thread is not joinable, so repeated waits are harmless.
    if (thread_.joinable()) {
        thread_.join();
    }
}

uint64_t CurrentThreadId() {
    // Asked on every device call: one system call per thread, not per call.
    thread_local const uint64_t id = static_cast<uint64_t>(::syscall(SYS_gettid));
    return id;
}

}  // namespace cv::kernel
