#pragma once
// Stopping the running services before their files are replaced, in order:
// the mount service, the remote-administration agent, the driver host. One
// not installed or not running is passed at once; one stopping is watched
// until it reports stopped (paused does not count). A service that refused
// or did not stop in time is named.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvsetup/poll_wait.h"

namespace cv::setup {

inline constexpr std::array<std::string_view, 3> kStoppedServices = {"cvguard", "cvnrcs", "cvdrv"};

// What the installer needs of the service manager: a seam for the tests.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // The service's current state; nullopt when it cannot be queried (not installed).
    virtual std::optional<uint32_t> State(std::string_view name) = 0;
    // Sends the stop request without waiting; 0 when it was sent.
    virtual uint32_t SendStop(std::string_view name) = 0;
};

// The system's service manager (platform/services).
class ManagerServiceControl : public ServiceControl {
public:
    std::optional<uint32_t> State(std::string_view name) override;
    uint32_t SendStop(std::string_view name) override;
};

// Stops the services of kStoppedServices in order; answers those that still
// run (each named on `errors`).
std::vector<std::string> StopServices(ServiceControl& services, const Pause& pause, std::FILE* errors);

}  // namespace cv::setup
