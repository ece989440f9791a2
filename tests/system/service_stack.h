#pragma once
// The installed disk road of one state root: the driver's service "CVDRV"
// (the real driver host) and the mount service registered by its own
// "cvguard -Install", started and stopped through the service manager.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace cv::system_test {

inline const std::string kDistFolder = CRYVANE_DIST_DIR;

class ServiceStack {
public:
    // Registers both services; check installed() before use.
    ServiceStack();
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
    // The driver's and the mount service's logs and event logs.
    std::string Logs() const;
    // The driver's log and the mount service's log (both on for the tests).
    static std::filesystem::path DriverLog();
    static std::filesystem::path MountServiceLog();
    // The process of a running service ("CVDRV", "cvguard"); -1 when none.
    static pid_t ProcessOf(std::string_view service);

private:
    bool installed_ = false;
};

}  // namespace cv::system_test
