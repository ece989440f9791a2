#pragma once
// The installed disk road of one state root: the driver's service "CVDRV"
// (the real driver host) and the mount service registered by its own
// "cvguard -Install", started and stopped through the service manager.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include "tests/support/build_paths.h"

namespace cv::system_test {

inline const std::string kDistFolder = cv::testing::DistDir();

class ServiceStack {
public:
    // Registers both services, with their logs on unless a benchmark asks
    // otherwise (the sector cipher logs every call); check installed() before use.
    explicit ServiceStack(bool logs = true);
    // Stops the mount service, then the driver (which removes its disks,
    // their loop devices and mounts; what a killed one left is taken down).
    ~ServiceStack();
    ServiceStack(const ServiceStack&) = delete;
    ServiceStack& operator=(const ServiceStack&) = delete;

    bool installed() const { return installed_; }
    // Starts the mount service (the manager starts the driver first) and
    // returns once it serves mounts; the Win32 result.
    uint32_t Start();
    uint32_t StopMountService();
    // Stops the mount service, then the driver, as an administrator or the
    // system's shutdown does; the first failure, else 0.
    uint32_t Stop();
    // The driver's and the mount service's logs and event logs.
    std::string Logs() const;
    // The driver's log and the mount service's log (on unless a benchmark turned them off).
    static std::filesystem::path DriverLog();
    static std::filesystem::path MountServiceLog();
    // The process of a running service ("CVDRV", "cvguard"); -1 when none.
    static pid_t ProcessOf(std::string_view service);

private:
    bool installed_ = false;
};

}  // namespace cv::system_test
