/*
 * Runs a service inside its program. RunDispatcher checks that the program was launched as this
 * service and claims the single dispatcher slot. It opens the control socket, a wake pipe and a
 * signalfd, then runs ServeControls on a thread while the service main runs on the calling thread.
 * StatusReporter holds the latest status and the handler under one mutex; the main reaches it
 * through RegisterControlHandler and ReportStatus, and each report is also written to the status
 * file. Controls from the socket, and stop signals, pass through Dispatch. Once main returns, the
 * thread is woken and everything is closed.
 */
#include "platform/services/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/services/control_channel.h"
#include "platform/services/daemon_launcher.h"
#include "platform/services/pending_callers.h"
#include "platform/services/run_state.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_paths.h"

namespace cv::svc {

// Shared by the main's thread and the control thread; every access to the status or the handler
// takes mutex_.
class StatusReporter {
public:
    explicit StatusReporter(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    void SetHandler(ControlHandler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // The in-memory status changes even when writing the file fails; only the return value shows
    // the failure.
    bool Report(const ServiceStatus& status) {
        std::lock_guard lock(mutex_);
        status_ = status;
        return detail::WriteStatusRecord(name_, status) == win32::kSuccess;
    }

    ServiceStatus Current() {
        std::lock_guard lock(mutex_);
        return status_;
    }

    // Decides on one control and passes it to the handler; the handler runs
    // without the lock, as it reports status itself.
    uint32_t Dispatch(uint32_t control, uid_t caller) {
        // Handler and status are copied under the lock; the decision and the call happen outside
        // it.
        ControlHandler handler;
        ServiceStatus status;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
            status = status_;
        }
        const uint32_t refusal = Refusal(control, caller, status, bool(handler));
        if (refusal != win32::kSuccess) return refusal;
        handler(control);
        return win32::kSuccess;
    }

private:
    // Checks run in order. A caller other than root or the service's own effective user may only
    // interrogate. Without a handler, nothing passes. Interrogate and user controls pass in any
    // state. Other controls need a state other than start pending, stop pending or stopped, plus
    // the matching accept bit; for example, stop without kAcceptStop gives the invalid-control
    // error.
    static uint32_t Refusal(uint32_t control, uid_t caller, const ServiceStatus& status, bool hasHandler) {
        if (control != kControlInterrogate && caller != 0 && caller != ::geteuid()) return win32::kAccessDenied;
        if (!hasHandler) return kErrorServiceCannotAcceptCtrl;
        if (control == kControlInterrogate || control >= kFirstUserControl) return win32::kSuccess;
        const bool pending = status.currentState == kStartPending || status.currentState == kStopPending;
        if (pending || status.currentState == kStopped) return kErrorServiceCannotAcceptCtrl;
        // Every other standard control is checked against the pause-and-continue bit.
        const uint32_t needed = control == kControlStop       ? kAcceptStop
                                : control == kControlShutdown ? kAcceptShutdown
                                                              : kAcceptPauseContinue;
        return (status.controlsAccepted & needed) ? win32::kSuccess : kErrorInvalidServiceControl;
    }

    const std::string name_;
    std::mutex mutex_;
    ControlHandler handler_;
    ServiceStatus status_;
};

namespace {

// Guards gReporter, so that only one dispatcher runs per process and RegisterControlHandler never
// sees it half set.
std::mutex gDispatcherMutex;
StatusReporter* gReporter = nullptr;  // set while RunDispatcher runs

// The comparison ignores case; an unset variable means the program was not launched as a service.
bool StartedAs(std::string_view name) {
    const char* expected = std::getenv(kServiceNameVariable);
    return expected && EqualsNoCase(expected, name);
}

// SIGTERM and SIGINT: blocked in every thread of the service, so that they
// reach the dispatcher as the stop control instead of ending the process.
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Serves the control socket until the wake pipe is written; callers' requests
// are waited for together (PendingCallers). A stop signal (the
// system shutting down sends SIGTERM) is the stop control of the service's own
// user: a service stops as it would when told to, its work left in order.
void ServeControls(StatusReporter& reporter, int listenFd, int wakeFd, int signalFd) {
    detail::PendingCallers callers;
    std::vector<pollfd> fds;
    while (true) {
        // The three fixed entries come first, so callers' entries start at index 3, which is the
        // index Serve is given.
        fds = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int timeout = callers.AddToPoll(fds);
        // A failed poll, such as one interrupted by a signal, is retried.
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        // Waking takes precedence in that round: callers still pending are not served, and the
        // destructor closes them.
        if (fds[1].revents) return;
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo received{};
            // Reading consumes the signal so poll does not report it again. The stop is dispatched
            // as coming from the service's own user, which passes the user check.
            if (::read(signalFd, &received, sizeof received) == sizeof received) {
                reporter.Dispatch(kControlStop, ::geteuid());
            }
        }
        // The reply carries the status as it stands after the handler ran.
        callers.Serve(fds, 3, [&](detail::PendingControl& pending) {
            detail::ControlReply reply;
            reply.result = reporter.Dispatch(pending.request.control, pending.uid);
            reply.status = reporter.Current();
            detail::AnswerControl(pending, reply);
        });
        // New connections are accepted after Serve, so they are polled in the next round.
        if (fds[0].revents & POLLIN) callers.AcceptAll(listenFd);
    }
}

}  // namespace

uint32_t RunDispatcher(std::string_view name, const ServiceMain& main) {
    // The name must be valid and must match the environment variable; otherwise nothing is opened.
    if (!ValidServiceName(name) || !StartedAs(name)) return kErrorFailedServiceControllerConnect;
    StatusReporter reporter{std::string(name)};
    {
        std::lock_guard lock(gDispatcherMutex);
        // A second call, from any thread, is refused while one runs.
        if (gReporter) return win32::kServiceAlreadyRunning;
        gReporter = &reporter;
    }
    uint32_t error = win32::kSuccess;
    const int listenFd = detail::ListenForControls(name, error);
    int wake[2] = {-1, -1};
    // The pipe is made only when the socket opened; error keeps the first failure.
    if (listenFd >= 0 && ::pipe2(wake, O_CLOEXEC) != 0) error = Win32ErrorFromErrno(errno);
    // Blocked before the service makes any thread: each inherits the mask.
    const sigset_t stopSignals = StopSignals();
    sigset_t previous;
    // The previous mask is saved and restored once the main has returned.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (error == win32::kSuccess && signalFd < 0) error = Win32ErrorFromErrno(errno);
    if (error == win32::kSuccess) {
        // The reporter outlives the thread, because join comes before the function leaves.
        std::thread controls(ServeControls, std::ref(reporter), listenFd, wake[0], signalFd);
        main({std::string(name)});
        // One byte on the pipe ends the control thread.
        [[maybe_unused]] const ssize_t n = ::write(wake[1], "", 1);
        controls.join();
        ::unlink(ControlSocketPath(name).c_str());
    }
    // Closes whatever opened, on the failure paths too; entries of -1 are skipped.
    for (const int fd : {listenFd, wake[0], wake[1], signalFd}) {
        if (fd >= 0) ::close(fd);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A main that returned without saying so has stopped all the same.
    ServiceStatus last = reporter.Current();
    // This happens only after a successful run. For example, a main that returns while the status
    // says running gets stopped with no controls accepted, and the exit code is kept.
    if (error == win32::kSuccess && last.currentState != kStopped) {
        last.currentState = kStopped;
        last.controlsAccepted = 0;
        reporter.Report(last);
    }
    // The slot is freed last, so RegisterControlHandler cannot reach the reporter once it goes out
    // of scope.
    std::lock_guard lock(gDispatcherMutex);
    gReporter = nullptr;
    return error;
}

StatusReporter* RegisterControlHandler(std::string_view name, ControlHandler handler) {
    std::lock_guard lock(gDispatcherMutex);
    // The name is matched without regard to case; an empty handler is refused as well.
    if (!gReporter || !EqualsNoCase(gReporter->name(), name) || !handler) {
        SetLastError(kErrorServiceNotInExe);
        return nullptr;
    }
    gReporter->SetHandler(std::move(handler));
    return gReporter;
}

// A null reporter sets the invalid-handle error. A failed file write just returns false, without
// setting the last error here.
bool ReportStatus(StatusReporter* reporter, const ServiceStatus& status) {
    if (!reporter) {
        SetLastError(win32::kInvalidHandle);
        return false;
    }
    return reporter->Report(status);
}

}  // namespace cv::svc
