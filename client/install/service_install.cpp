/*
 * Builds service-manager configurations and hands them to svc::Create, svc::ChangeConfig and
 * svc::Start. The driver host is registered as a kernel driver started at system start; the other
 * services run in their own process and start automatically. InstallDriver and
 * RegisterServiceAfresh fall back to ChangeConfig when Create reports the service exists, so a
 * repeated run rewrites the registration instead of failing, while InstallService simply fails.
 * Only InstallDriver starts what it registered.
 */
#include "client/install/service_install.h"

#include <string>

#include "platform/base/win32_errors.h"
#include "platform/services/service_manager.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {

void InstallDriver(std::string_view program, std::string_view serviceName, std::string_view displayName) {
    svc::ServiceConfig config;
    config.name = std::string(serviceName);
    config.displayName = std::string(displayName);
    config.type = svc::kKernelDriver;
    config.start = svc::kSystemStart;
    config.errorControl = svc::kErrorNormal;
    // The command holds one entry, whatever MakeModulePath gives for `program`.
    config.command = {MakeModulePath(program)};
    uint32_t error = svc::Create(config);
    // An existing registration is written afresh, as the installed program may have moved.
    if (error == win32::kServiceExists) error = svc::ChangeConfig(config);
    if (error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "InstallDriver: cannot register %s: %u\n", config.name.c_str(), error);
        return;
    }
    // The start's Win32 result is dropped, so the caller learns nothing of it.
    svc::Start(config.name);
}

namespace {

// Shared by InstallService and RegisterServiceAfresh so both write the same values; no display
// name is set here.
svc::ServiceConfig OwnProcessService(std::string_view serviceName, std::string_view programPath) {
    svc::ServiceConfig config;
    config.name = std::string(serviceName);
    config.type = svc::kOwnProcess;
    config.start = svc::kAutoStart;
    config.errorControl = svc::kErrorNormal;
    config.command = {std::string(programPath)};
    return config;
}

}  // namespace

bool InstallService(std::string_view serviceName, std::string_view programPath) {
    return svc::Create(OwnProcessService(serviceName, programPath)) == win32::kSuccess;
}

bool RegisterServiceAfresh(std::string_view serviceName, std::string_view programPath) {
    const svc::ServiceConfig config = OwnProcessService(serviceName, programPath);
    uint32_t error = svc::Create(config);
    if (error == win32::kServiceExists) error = svc::ChangeConfig(config);
    return error == win32::kSuccess;
}

bool IsServiceInstalled(std::string_view name) { return svc::IsInstalled(name); }

// Only kSuccess counts as started: an already running service is not logged but still returns
// false.
bool StartServiceByName(std::string_view name) {
    // A std::string copy gives the log a terminated name, which a string_view does not promise.
    const std::string service(name);
    const uint32_t error = svc::Start(name);
    if (error == win32::kServiceDoesNotExist) {
        CV_LOG(ProgramLogger(), "Failed to open service %s\n", service.c_str());
    } else if (error != win32::kSuccess && error != win32::kServiceAlreadyRunning) {
        CV_LOG(ProgramLogger(), "Failed to start service %s\n", service.c_str());
    }
    return error == win32::kSuccess;
}

}  // namespace cv::volume
