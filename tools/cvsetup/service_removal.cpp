/*
 * Stops each service in kServices in list order and, for removal, deletes their registrations
 * after that stop pass, collecting one line per failure instead of halting at the first. Error
 * codes meaning "not running" or "not registered" count as success.
 */
#include "tools/cvsetup/service_removal.h"

#include "platform/base/win32_errors.h"
#include "platform/services/service_manager.h"

namespace cv::setup {
namespace {

// The mount service depends on the driver host: it goes first.
constexpr const char* kServices[] = {"cvguard", "cvdrv"};

std::string Failure(const char* what, const char* service, uint32_t error) {
    return std::string(what) + " " + service + " failed (error " + std::to_string(error) + ")";
}

}  // namespace

std::vector<std::string> StopServices() {
    std::vector<std::string> failures;
    for (const char* service : kServices) {
        svc::ServiceStatus status;
        const uint32_t error = svc::Stop(service, status);
        if (error != win32::kSuccess && error != win32::kServiceNotActive && error != win32::kServiceDoesNotExist) {
            failures.push_back(Failure("stopping", service, error));
        }
    }
    return failures;
}

std::vector<std::string> RemoveServices() {
    // Stop failures come first in the list, and removal is still tried for every service even when
    // stopping it failed.
    std::vector<std::string> failures = StopServices();
    for (const char* service : kServices) {
        const uint32_t error = svc::Remove(service);
        if (error != win32::kSuccess && error != win32::kServiceDoesNotExist) {
            failures.push_back(Failure("removing", service, error));
        }
    }
    return failures;
}

}  // namespace cv::setup
