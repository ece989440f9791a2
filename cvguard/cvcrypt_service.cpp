#include "cvguard/cvcrypt_service.h"

#include "cvguard/plugins_folder.h"
#include "cvguard/service_names.h"
#include "platform/base/win32_errors.h"

CCVCryptService::CCVCryptService(CallServerFactory makeServer)
    : CNTService(kServiceName, {kDriverServiceName}), makeServer_(std::move(makeServer)) {}

bool CCVCryptService::Run() {
    std::unique_ptr<ICallServer> server = makeServer_(PluginsFolderOrProgramFolder());
    if (!server || !server->Start()) return false;
    // Only now does the driver find the service: a mount may follow at once.
    ReportState(cv::svc::kRunning);
    {
        std::unique_lock lock(stopMutex_);
        stopSignal_.wait(lock, [this] { return stopRequested_; });
        stopRequested_ = false;
    }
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
