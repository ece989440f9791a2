#include "cvguard/cvcrypt_service.h"

#include "cvguard/plugins_folder.h"
#include "cvguard/service_names.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/services/event_log.h"

namespace {

constexpr uint32_t kEventDriverLost = 20;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

}  // namespace

CCVCryptService::CCVCryptService(CallServerFactory makeServer)
    : CNTService(kServiceName, {kDriverServiceName}), makeServer_(std::move(makeServer)) {}

bool CCVCryptService::Run() {
    std::unique_ptr<ICallServer> server = makeServer_(PluginsFolderOrProgramFolder());
    if (!server) return false;
    server->SetDriverLostHandler([this] {
        std::lock_guard lock(stopMutex_);
        driverLost_ = true;
        stopSignal_.notify_all();
    });
    if (!server->Start()) return false;
    // Only now does the driver find the service: a mount may follow at once.
    ReportState(cv::svc::kRunning);
    bool lost = false;
    {
        std::unique_lock lock(stopMutex_);
        stopSignal_.wait(lock, [this] { return stopRequested_ || driverLost_; });
        lost = driverLost_;
        stopRequested_ = driverLost_ = false;
    }
    if (lost) {
        // Its disks went with the driver; a new driver needs a new service,
        // which a start from now on waits for.
        ReportState(cv::svc::kStopPending);
        LogEvent(kEventDriverLost, cv::svc::kEventError,
                 "The connection to the driver closed: the service stops, to be started again with the driver");
        server->Stop();
        cv::SetLastError(kErrorDeviceNotConnected);
        return false;
    }
    server->DismountDisks();
    server->Stop();
    return true;
}

bool CCVCryptService::Reinstall() {
    // The removal takes the service's settings with it.
    const std::optional<cv::reg::Value> kept = SavedPluginsFolder();
    return CNTService::Reinstall() && RestorePluginsFolder(kept) == cv::win32::kSuccess;
}

void CCVCryptService::OnStop() {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    stopSignal_.notify_all();
}
