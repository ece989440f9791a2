// Stopping the services in order and watching each until it stopped.
#include "cvsetup/service_stopping.h"

#include "platform/base/win32_errors.h"
#include "platform/services/service_manager.h"

namespace cv::setup {

std::optional<uint32_t> ManagerServiceControl::State(std::string_view name) {
    svc::ServiceStatus status;
    // Any query failure gives nullopt, which StopServices treats as not installed.
    if (svc::QueryStatus(name, status) != win32::kSuccess) return std::nullopt;
    return status.currentState;
}

uint32_t ManagerServiceControl::SendStop(std::string_view name) { return svc::SendStop(name); }

std::vector<std::string> StopServices(ServiceControl& services, const Pause& pause, std::FILE* errors) {
    std::vector<std::string> running;
    for (const std::string_view name : kStoppedServices) {
        const std::optional<uint32_t> state = services.State(name);
        // A service that is not installed or already stopped is passed silently and is not added
        // to the result.
        if (!state || *state == svc::kStopped) continue;
        if (const uint32_t error = services.SendStop(name); error != win32::kSuccess) {
            std::fprintf(errors, "cvsetup: the service %.*s refused to stop (error %u)\n", int(name.size()),
                         name.data(), error);
            running.emplace_back(name);
            continue;
        }
        // `now` keeps the last state seen, so after the wait it shows whether the final poll lost
        // the service.
        std::optional<uint32_t> now = state;
        const bool stopped = PollUntil(
            [&] {
                now = services.State(name);
                return !now || *now == svc::kStopped;
            },
            pause);
        // Success only when the last poll saw kStopped; if `stopped` is true but `now` is empty,
        // the service vanished while stopping and is still answered as running.
        if (stopped && now) continue;
        std::fprintf(errors, "cvsetup: the service %.*s %s\n", int(name.size()), name.data(),
                     stopped ? "could no longer be queried while it stopped" : "did not stop within 10 seconds");
        running.emplace_back(name);
    }
    return running;
}

}  // namespace cv::setup
