#include "tests/system/service_stack.h"

#include <fstream>
#include <sstream>

#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"
#include "tests/system/child_process.h"

namespace cv::system_test {
namespace {

constexpr uint32_t kStopWaitMs = 20000;

// "cvguard -Install", as an administrator runs it: it prints nothing when it worked.
bool InstallMountService() {
    std::string output;
    return RunProgram({kDistFolder + "/cvguard", "-Install"}, &output) == 0 && output.empty();
}

bool EnableLogs() {
    reg::Key driver, logging;
    return reg::Key::Create(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvdrv\\Parameters",
                            driver) == win32::kSuccess &&
           driver.SetDword("EnableLog", 1) == win32::kSuccess &&
           driver.SetString("LogFileName", ServiceStack::DriverLog().string()) == win32::kSuccess &&
           reg::Key::Create(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane\\Logging", logging) ==
               win32::kSuccess &&
           logging.SetString("cvguard", ServiceStack::MountServiceLog().string()) == win32::kSuccess;
}

std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Where the driver and the mount service write their logs, and the
// services' event logs: what a failing run shows.
std::filesystem::path ServiceStack::DriverLog() { return StatePath("var/log/cryvane/cvdrv.log"); }
std::filesystem::path ServiceStack::MountServiceLog() { return StatePath("var/log/cryvane/cvguard.log"); }

pid_t ServiceStack::ProcessOf(std::string_view service) {
    std::ifstream record(svc::ServiceRunDir(service) / "process");
    pid_t pid = -1;
    return record >> pid ? pid : -1;
}

ServiceStack::ServiceStack(bool logs) {
    svc::ServiceConfig driver;
    driver.name = "CVDRV";
    driver.type = svc::kKernelDriver;
    driver.command = {kDistFolder + "/cvdrv"};
    if (svc::Create(driver) != win32::kSuccess || !InstallMountService() || (logs && !EnableLogs())) return;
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
    for (const std::filesystem::path& path :
         {DriverLog(), MountServiceLog(), svc::ServiceLogPath("CVDRV"), svc::ServiceLogPath("cvguard")}) {
        logs += "--- " + path.string() + "\n" + Text(path);
    }
    return logs;
}

uint32_t ServiceStack::Start() {
    // The manager starts the driver first (the mount service depends on it);
    // the mount service waits for the driver's device and reports running
    // once its get-requests are queued, so it serves mounts from then on.
    return svc::Start("cvguard");
}

uint32_t ServiceStack::StopMountService() {
    svc::ServiceStatus status;
    return svc::Stop("cvguard", status, kStopWaitMs);
}

uint32_t ServiceStack::Stop() {
    svc::ServiceStatus status;
    const uint32_t service = svc::Stop("cvguard", status, kStopWaitMs);
    const uint32_t driver = svc::Stop("CVDRV", status, kStopWaitMs);
    return service != win32::kSuccess ? service : driver;
}

}  // namespace cv::system_test
