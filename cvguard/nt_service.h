#pragma once
// The service frame: install and uninstall from the command line, the service
// main run by the dispatcher, the control handler and the event-log reports.
// One instance per process, reachable through Instance().
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_dispatcher.h"
#include "platform/services/service_status.h"

class CNTService {
public:
    CNTService(std::string name, std::vector<std::string> dependencies);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    static CNTService* Instance();

    // Handles a switch of the command line, or runs the service under the
    // dispatcher; 0, or the dispatcher's error.
    uint32_t StartDispatcher(int argc, char** argv);
    // True when no switch was handled.
    bool ParseStandardArgs(std::string_view commandLine);
    bool Install();
    bool Uninstall();
    // The "Install" switch: Uninstall, and when that succeeds Install.
    virtual bool Reinstall() { return Uninstall() && Install(); }

    void ServiceMain(const std::vector<std::string>& args);
    void Handler(uint32_t control);

    // Serves until stopped, after reporting SERVICE_RUNNING once it can serve.
    virtual bool Run() { return true; }
    virtual void OnStop() {}
    virtual void OnPause() {}
    virtual void OnContinue() {}
    virtual void OnInterrogate() {}
    virtual void OnShutdown() {}

    const std::string& name() const { return name_; }
    // The state last reported (or to be reported).
    uint32_t currentState();

protected:
    void ReportState(uint32_t state);
    void LogEvent(uint32_t eventId, const char* text);
    void LogEvent(uint32_t eventId, uint16_t eventType, const char* text);

private:
    void PrintFailure(const char* message) const;

    const std::string name_;
    const std::vector<std::string> dependencies_;
    std::mutex statusMutex_;
    cv::svc::StatusReporter* statusHandle_ = nullptr;
    cv::svc::ServiceStatus status_;
};
