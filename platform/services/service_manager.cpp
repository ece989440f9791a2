#include "platform/services/service_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/services/control_channel.h"
#include "platform/services/daemon_launcher.h"
#include "platform/services/event_log.h"
#include "platform/services/run_state.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_paths.h"

namespace cv::svc {
namespace {

using detail::ProcessIdentity;
using detail::ReadRunState;

constexpr uint32_t kStartWaitMs = 30000;  // as long as Windows waits for a service to start
constexpr uint32_t kKillWaitMs = 5000;    // for the system to take down a killed process
// For a running service whose dependency had to be started anew to notice
// that it lost it.
constexpr uint32_t kLostDependencyWaitMs = 2000;
constexpr uint32_t kEventServiceStartFailed = 7000;

bool IsRoot() { return ::geteuid() == 0; }

// Serialises starting and stopping one service across processes.
class ServiceLock {
public:
    explicit ServiceLock(std::string_view name) {
        std::error_code ec;
        std::filesystem::create_directories(ServiceRunDir(name), ec);
        // The manager's alone: a user who could open it, even for reading,
        // could take the lock and hold every start and stop.
        fd_ = ::open((ServiceRunDir(name) / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && ::fchmod(fd_, 0600) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~ServiceLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;

private:
    int fd_ = -1;
};

template <typename Done>
bool WaitUntil(Done done, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Ends the process group for good; false when even that did not end it.
bool KillProcessGroup(const ProcessIdentity& process) {
    if (detail::IsAlive(process)) ::kill(-process.pid, SIGKILL);
    return WaitUntil([&] { return !detail::IsAlive(process); }, kKillWaitMs);
}

uint32_t RegisteredType(std::string_view name, bool& registered) {
    ServiceConfig config;
    registered = detail::ReadRegistration(name, config) == win32::kSuccess;
    return registered ? config.type : uint32_t(kOwnProcess);
}

void RecordStopped(std::string_view name, uint32_t type, uint32_t exitCode) {
    ServiceStatus stopped;
    stopped.serviceType = type;
    stopped.win32ExitCode = exitCode;
    detail::WriteStatusRecord(name, stopped);
}

uint32_t FailStart(const ServiceConfig& config, uint32_t error) {
    RecordStopped(config.name, config.type, error);
    WriteEvent(config.name, kEventError, 0, kEventServiceStartFailed,
               "The service failed to start: error " + std::to_string(error));
    return error;
}

// Waits for a service with a dispatcher to leave the start-pending state.
uint32_t AwaitStarted(const ServiceConfig& config, const ProcessIdentity& process) {
    detail::RunState state;
    const bool settled = WaitUntil(
        [&] {
            state = ReadRunState(config.name, config.type);
            return !state.alive || state.status.currentState != kStartPending;
        },
        kStartWaitMs);
    if (!settled) {
        KillProcessGroup(process);
        return FailStart(config, kErrorServiceRequestTimeout);
    }
    return state.status.currentState == kStopped ? state.status.win32ExitCode : uint32_t(win32::kSuccess);
}

uint32_t Launch(const ServiceConfig& config) {
    if (config.command.empty() || !config.command.front().starts_with('/')) {
        return FailStart(config, win32::kFileNotFound);
    }
    ServiceStatus pending;
    pending.serviceType = config.type;
    pending.currentState = kStartPending;
    if (const uint32_t error = detail::WriteStatusRecord(config.name, pending); error != win32::kSuccess) {
        return error;
    }
    ProcessIdentity process;
    if (const uint32_t error = detail::LaunchDaemon(config.name, config.command, process); error != win32::kSuccess) {
        return FailStart(config, error);
    }
    if (const uint32_t error = detail::WriteProcessRecord(config.name, process); error != win32::kSuccess) {
        KillProcessGroup(process);
        return FailStart(config, error);
    }
    if (IsDriverType(config.type)) {
        // The driver host needs no dispatcher: it runs once its program runs.
        ServiceStatus running = pending;
        running.currentState = kRunning;
        running.controlsAccepted = kAcceptStop;
        detail::WriteStatusRecord(config.name, running);
        return win32::kSuccess;
    }
    return AwaitStarted(config, process);
}

bool InChain(const std::vector<std::string>& chain, std::string_view name) {
    return std::any_of(chain.begin(), chain.end(), [&](const std::string& n) { return EqualsNoCase(n, name); });
}

uint32_t StartChain(std::string_view name, std::vector<std::string>& chain) {
    if (InChain(chain, name)) return kErrorCircularDependency;
    ServiceConfig config;
    if (const uint32_t error = detail::ReadRegistration(name, config); error != win32::kSuccess) return error;
    if (config.start == kDisabled) return kErrorServiceDisabled;
    chain.push_back(config.name);
    bool dependencyStarted = false;
    for (const auto& dependency : config.dependencies) {
        const uint32_t error = StartChain(dependency, chain);
        if (error == kErrorCircularDependency) return error;
        if (error != win32::kSuccess && error != win32::kServiceAlreadyRunning) return kErrorServiceDependencyFail;
        dependencyStarted = dependencyStarted || error == win32::kSuccess;
    }
    chain.pop_back();
    ServiceLock lock(config.name);
    detail::RunState state = ReadRunState(config.name, config.type);
    // Running while a dependency was not: it has lost that dependency (a
    // driver host that ended under its mount service), and gets a moment to
    // notice it and end.
    if (state.alive && dependencyStarted) {
        WaitUntil(
            [&] {
                state = ReadRunState(config.name, config.type);
                return !state.alive || state.status.currentState == kStopPending;
            },
            kLostDependencyWaitMs);
    }
    // A service on its way out is let end first: a start right after that
    // gives a running service, not its end.
    if (state.alive && state.status.currentState == kStopPending) {
        WaitUntil([&] { return !detail::IsAlive(state.process); }, kStartWaitMs);
    }
    if (ReadRunState(config.name, config.type).alive) return win32::kServiceAlreadyRunning;
    return Launch(config);
}

}  // namespace

uint32_t Create(const ServiceConfig& config) {
    if (!IsRoot()) return win32::kAccessDenied;
    if (const uint32_t error = detail::CheckConfig(config); error != win32::kSuccess) return error;
    if (IsInstalled(config.name)) return win32::kServiceExists;
    return detail::WriteRegistration(config);
}

uint32_t ChangeConfig(const ServiceConfig& config) {
    if (!IsRoot()) return win32::kAccessDenied;
    if (const uint32_t error = detail::CheckConfig(config); error != win32::kSuccess) return error;
    if (!IsInstalled(config.name)) return win32::kServiceDoesNotExist;
    return detail::WriteRegistration(config);
}

uint32_t Remove(std::string_view name) {
    if (!IsRoot()) return win32::kAccessDenied;
    if (!ValidServiceName(name)) return kErrorInvalidName;
    if (const uint32_t error = detail::DeleteRegistration(name); error != win32::kSuccess) return error;
    ServiceLock lock(name);
    if (!ReadRunState(name, kOwnProcess).alive) {
        std::error_code ec;
        std::filesystem::remove_all(ServiceRunDir(name), ec);
    }
    return win32::kSuccess;
}

bool IsInstalled(std::string_view name) {
    ServiceConfig config;
    const uint32_t error = detail::ReadRegistration(name, config);
    return error != win32::kServiceDoesNotExist && error != kErrorInvalidName;
}

uint32_t ReadConfig(std::string_view name, ServiceConfig& out) { return detail::ReadRegistration(name, out); }

uint32_t Start(std::string_view name) {
    if (!IsRoot()) return win32::kAccessDenied;
    if (!ValidServiceName(name)) return kErrorInvalidName;
    std::vector<std::string> chain;
    return StartChain(name, chain);
}

uint32_t Control(std::string_view name, uint32_t control, ServiceStatus& status) {
    const bool known = (control >= kControlStop && control <= kControlShutdown) ||
                       (control >= kFirstUserControl && control <= kLastUserControl);
    if (!known) return kErrorInvalidServiceControl;
    if (control != kControlInterrogate && !IsRoot()) return win32::kAccessDenied;
    if (!ValidServiceName(name)) return kErrorInvalidName;
    bool registered = false;
    const uint32_t type = RegisteredType(name, registered);
    if (!ReadRunState(name, type).alive) return registered ? win32::kServiceNotActive : win32::kServiceDoesNotExist;
    detail::ControlReply reply;
    const uint32_t error = detail::SendControlRequest(name, control, reply);
    if (error == kErrorFailedServiceControllerConnect) return kErrorServiceCannotAcceptCtrl;
    if (error != win32::kSuccess) return error;
    status = reply.status;
    return reply.result;
}

namespace {

// The stop control, or SIGTERM to the process group of a program without a
// control socket (a driver host, or a program that never connected). 0 when
// the service is stopping already, stopping now, or not answering; else the
// refusal (not accepted, access denied).
uint32_t RequestStop(std::string_view name, const detail::RunState& state) {
    detail::ControlReply reply;
    uint32_t error = detail::SendControlRequest(name, kControlStop, reply);
    if (error == win32::kSuccess) error = reply.result;
    if (error == kErrorFailedServiceControllerConnect) {
        ::kill(-state.process.pid, SIGTERM);
        return win32::kSuccess;
    }
    if (error == kErrorServiceCannotAcceptCtrl || error == kErrorServiceRequestTimeout) return win32::kSuccess;
    return error;
}

// Sends the stop request to a running service under its lock, then runs
// `then(state, type)` still under it; the refusals of a stop otherwise.
template <typename Then>
uint32_t StopRequested(std::string_view name, Then then) {
    if (!IsRoot()) return win32::kAccessDenied;
    if (!ValidServiceName(name)) return kErrorInvalidName;
    bool registered = false;
    const uint32_t type = RegisteredType(name, registered);
    ServiceLock lock(name);
    const detail::RunState state = ReadRunState(name, type);
    if (!state.alive) return registered ? win32::kServiceNotActive : win32::kServiceDoesNotExist;
    if (const uint32_t error = RequestStop(name, state); error != win32::kSuccess) return error;
    return then(state, type);
}

}  // namespace

uint32_t SendStop(std::string_view name) {
    return StopRequested(name, [](const detail::RunState&, uint32_t) { return win32::kSuccess; });
}

uint32_t Stop(std::string_view name, ServiceStatus& status, uint32_t killAfterMs) {
    return StopRequested(name, [&](const detail::RunState& state, uint32_t type) {
        // Stopping already, stopping now, or not answering: it gets a bounded time.
        const bool ended = WaitUntil([&] { return !detail::IsAlive(state.process); }, killAfterMs);
        if (!ended && !KillProcessGroup(state.process)) return kErrorServiceRequestTimeout;
        status = ReadRunState(name, type).status;
        return win32::kSuccess;
    });
}

uint32_t QueryStatus(std::string_view name, ServiceStatus& status) {
    bool registered = false;
    const uint32_t type = RegisteredType(name, registered);
    if (!registered) return ValidServiceName(name) ? win32::kServiceDoesNotExist : kErrorInvalidName;
    status = ReadRunState(name, type).status;
    return win32::kSuccess;
}

}  // namespace cv::svc
