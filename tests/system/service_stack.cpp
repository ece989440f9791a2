#include "tests/system/service_stack.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"

namespace cv::system_test {
namespace {

constexpr uint32_t kStopWaitMs = 20000;
constexpr char kProbeLetter = 'Z';
constexpr const char* kProbePassword = "probe";
constexpr uint64_t kProbeSize = 1 << 20;
constexpr int kProbeAttempts = 500;

// "cvguard -Install", as an administrator runs it: it prints nothing when it worked.
bool InstallMountService() {
    std::string output;
    return RunProgram({kDistFolder + "/cvguard", "-Install"}, &output) == 0 && output.empty();
}

// Where the driver and the mount service write their logs, and the
// services' event logs: what a failing run shows.
std::filesystem::path DriverLog() { return StatePath("var/log/cryvane/cvdrv.log"); }
std::filesystem::path MountServiceLog() { return StatePath("var/log/cryvane/cvguard.log"); }

bool EnableLogs() {
    reg::Key driver, logging;
    return reg::Key::Create(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvdrv\\Parameters", driver) ==
               win32::kSuccess &&
           driver.SetDword("EnableLog", 1) == win32::kSuccess &&
           driver.SetString("LogFileName", DriverLog().string()) == win32::kSuccess &&
           reg::Key::Create(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane\\Logging", logging) ==
               win32::kSuccess &&
           logging.SetString("cvguard", MountServiceLog().string()) == win32::kSuccess;
}

std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ServiceStack::ServiceStack() {
    svc::ServiceConfig driver;
    driver.name = "CVDRV";
    driver.type = svc::kKernelDriver;
    driver.command = {kDistFolder + "/cvdrv"};
    if (svc::Create(driver) != win32::kSuccess || !InstallMountService() || !EnableLogs()) return;
    // The installation's cipher plug-ins, as the installer records them.
    reg::Key parameters;
    installed_ = reg::Key::Create(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvguard\\Parameters",
                                  parameters) == win32::kSuccess &&
                 parameters.SetString("PluginsFolder", kDistFolder + "/CryptPlugins") == win32::kSuccess;
}

ServiceStack::~ServiceStack() {
    svc::ServiceStatus status;
    svc::Stop("cvguard", status, kStopWaitMs);
    svc::Stop("CVDRV", status, kStopWaitMs);
    // A driver host that had to be killed leaves its mounts and loop devices.
    CleanupStaleMounts(MountManager::DefaultDrivesFolder(), DiskExport::DefaultFolder());
}

std::string ServiceStack::Logs() const {
    std::string logs;
    for (const std::filesystem::path& path : {DriverLog(), MountServiceLog(), svc::ServiceLogPath("CVDRV"),
                                              svc::ServiceLogPath("cvguard")}) {
        logs += "--- " + path.string() + "\n" + Text(path);
    }
    return logs;
}

uint32_t ServiceStack::Start() {
    // The manager counts the driver as running once its program runs, before
    // its control device opens; a mount service started in that gap finds no
    // driver and stops. So the driver first, until its device opens.
    const uint32_t driver = svc::Start("CVDRV");
    if (driver != win32::kSuccess && driver != win32::kServiceAlreadyRunning) return driver;
    for (int attempt = 0; attempt < kProbeAttempts && devio::DeviceHandle::Open("\\\\.\\cvdrv") == nullptr; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const uint32_t started = svc::Start("cvguard");
    if (started != win32::kSuccess) return started;
    // The service reports running before its first get-requests reach the
    // driver, and until they do the driver fails every mount as a wrong
    // key. A probe image shows when it serves.
    const std::filesystem::path probe = StatePath("serving-probe.img");
    if (!std::filesystem::exists(probe)) MakeImageFile(probe, kProbePassword, kProbeSize);
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (MountImage(kProbeLetter, probe, kProbePassword, true) == win32::kSuccess) {
            return Dismount(kProbeLetter, true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return win32::kServiceNotActive;
}

uint32_t ServiceStack::StopMountService() {
    svc::ServiceStatus status;
    return svc::Stop("cvguard", status, kStopWaitMs);
}

}  // namespace cv::system_test
