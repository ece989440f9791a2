/*
 * Implements a service frame that allows one live object per process. The constructor stores the
 * object in a file-level pointer, and static callbacks reach it through Instance().
 * StartDispatcher joins the arguments and lets ParseStandardArgs handle an install or uninstall
 * switch; otherwise it hands ServiceMain to the dispatcher. ServiceMain registers Handler, reports
 * start-pending, runs the subclass's Run and reports stopped with an exit code, while Handler
 * turns control codes into the virtual On* hooks. status_ is shared by the service thread and the
 * control handler, so every change to it after construction, and each report, happens under
 * statusMutex_.
 */
#include "cvguard/nt_service.h"

#include <cstdio>
#include <filesystem>

#include "cvguard/standard_switch.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/services/event_log.h"
#include "platform/services/service_manager.h"

namespace {

// These event identifiers are passed to the event log by ServiceMain and Handler.
constexpr uint32_t kEventHandlerNotInstalled = 17;
constexpr uint32_t kEventServiceStopped = 18;
constexpr uint32_t kEventBadRequest = 19;
// Install refuses a program path longer than this and reports it as a filename-range error instead
// of registering it.
constexpr size_t kMaxProgramPath = 259;

// The constructor sets this and the destructor clears it. The captureless lambdas given to the
// dispatcher and to the control handler reach the object only through it, so a second instance
// would take the first one's place.
CNTService* gService = nullptr;

}  // namespace

CNTService::CNTService(std::string name, std::vector<std::string> dependencies)
    : name_(std::move(name)), dependencies_(std::move(dependencies)) {
    status_.serviceType = cv::svc::kOwnProcess;
    status_.currentState = cv::svc::kStopped;
    status_.controlsAccepted = cv::svc::kAcceptStop;
    gService = this;
}

CNTService::~CNTService() { gService = nullptr; }

CNTService* CNTService::Instance() { return gService; }

uint32_t CNTService::StartDispatcher(int argc, char** argv) {
    // The program's own path is no switch, whatever folders it names.
    std::string commandLine;
    // Arguments from argv[1] on are joined with single spaces; for example {"cvguard", "-Install"}
    // gives "-Install".
    for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + argv[i];
    // Once a switch has been handled, the process ends with success, whatever Reinstall or
    // Uninstall returned.
    if (!ParseStandardArgs(commandLine)) return cv::win32::kSuccess;
    return cv::svc::RunDispatcher(name_, [](const std::vector<std::string>& args) { Instance()->ServiceMain(args); });
}

bool CNTService::ParseStandardArgs(std::string_view commandLine) {
    switch (FindStandardSwitch(commandLine)) {
        case StandardSwitch::kInstall: Reinstall(); return false;
        case StandardSwitch::kUninstall: Uninstall(); return false;
        case StandardSwitch::kNone: return true;
    }
    // This is reached only for a value outside the three enumerators.
    return true;
}

void CNTService::PrintFailure(const char* message) const {
    std::printf("%s: %s", name_.c_str(), message);
    // A newline is added only when the message lacks one, so "Could not open service\n" still ends
    // with exactly one.
    if (!std::string_view(message).ends_with('\n')) std::printf("\n");
}

bool CNTService::Install() {
    // A service that is already registered counts as installed, and its configuration is left as
    // it is.
    if (cv::svc::IsInstalled(name_)) return true;
    std::error_code ec;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    cv::svc::ServiceConfig config;
    config.name = name_;
    config.displayName = name_;
    config.type = cv::svc::kOwnProcess;
    config.start = cv::svc::kDemandStart;
    config.errorControl = cv::svc::kErrorNormal;
    config.command = {program};
    config.dependencies = dependencies_;
    // A path that could not be read, or one longer than 259 characters, fails without calling
    // Create.
    const uint32_t error =
        (ec || program.size() > kMaxProgramPath) ? uint32_t(cv::win32::kFilenameExcedRange) : cv::svc::Create(config);
    if (error == cv::win32::kAccessDenied)
        PrintFailure("Could not open Service Manager");
    else if (error != cv::win32::kSuccess)
        PrintFailure("Could not start service");
    return error == cv::win32::kSuccess;
}

bool CNTService::Uninstall() {
    // Having nothing to remove counts as success.
    if (!cv::svc::IsInstalled(name_)) return true;
    cv::svc::ServiceStatus status;
    const uint32_t stopped = cv::svc::Stop(name_, status);
    if (stopped == cv::win32::kAccessDenied) {
        PrintFailure("Could not open service\n");
        return false;
    }
    // Only access denied stops early. A service that was not running, or that failed to stop for
    // another reason, is still deleted.
    if (stopped != cv::win32::kSuccess && stopped != cv::win32::kServiceNotActive)
        PrintFailure("Could not stop service");
    if (cv::svc::Remove(name_) != cv::win32::kSuccess) {
        PrintFailure("Could not delete service");
        return false;
    }
    return true;
}

void CNTService::ReportState(uint32_t state) {
    std::lock_guard lock(statusMutex_);
    status_.currentState = state;
    cv::svc::ReportStatus(statusHandle_, status_);
}

uint32_t CNTService::currentState() {
    std::lock_guard lock(statusMutex_);
    return status_.currentState;
}

void CNTService::LogEvent(uint32_t eventId, const char* text) { LogEvent(eventId, cv::svc::kEventInformation, text); }

void CNTService::LogEvent(uint32_t eventId, uint16_t eventType, const char* text) {
    cv::svc::WriteEvent(name_, eventType, 0, eventId, text);
}

void CNTService::ServiceMain(const std::vector<std::string>&) {
    {
        // The handler is registered under the lock, so a control that arrives at once waits in
        // ReportState until statusHandle_ has been assigned.
        std::lock_guard lock(statusMutex_);
        status_.currentState = cv::svc::kStartPending;
        statusHandle_ = cv::svc::RegisterControlHandler(name_, [](uint32_t control) { Instance()->Handler(control); });
    }
    // Without a handler nothing can be reported to the service manager, so only the event log
    // hears of the failure.
    if (!statusHandle_) {
        LogEvent(kEventHandlerNotInstalled, "Handler not installed");
        return;
    }
    ReportState(cv::svc::kStartPending);
    {
        std::lock_guard lock(statusMutex_);
        status_.win32ExitCode = 0;
        status_.checkPoint = 0;
        status_.waitHint = 0;
    }
    // Run reports SERVICE_RUNNING once the service can serve.
    const bool ran = Run();
    // A failure without a reason must still not read as success.
    const uint32_t reason = cv::GetLastError();
    {
        std::lock_guard lock(statusMutex_);
        // If Run returns true the exit code is 0, even when a last error is set.
        status_.win32ExitCode = ran ? 0 : (reason ? reason : uint32_t(cv::win32::kGenFailure));
    }
    ReportState(cv::svc::kStopped);
    LogEvent(kEventServiceStopped, "Service stopped");
}

void CNTService::Handler(uint32_t control) {
    switch (control) {
        // Stop-pending is reported before OnStop, so the manager sees progress while the subclass
        // shuts down. The other controls report no state here and leave that to their hooks.
        case cv::svc::kControlStop:
            ReportState(cv::svc::kStopPending);
            OnStop();
            break;
        case cv::svc::kControlPause: OnPause(); break;
        case cv::svc::kControlContinue: OnContinue(); break;
        case cv::svc::kControlInterrogate: OnInterrogate(); break;
        case cv::svc::kControlShutdown: OnShutdown(); break;
        // Unhandled control codes are only logged.
        default: LogEvent(kEventBadRequest, "Bad service request"); break;
    }
}
