#include "cvguard/cvcrypt_service.h"

#include "cvguard/plugins_folder.h"
#include "cvguard/service_names.h"

CCVCryptService::CCVCryptService(CallServerFactory makeServer)
    : CNTService(kServiceName, {kDriverServiceName}), makeServer_(std::move(makeServer)) {}

bool CCVCryptService::Run() {
    std::unique_ptr<ICallServer> server = makeServer_(PluginsFolderOrProgramFolder());
    if (!server || !server->Start()) return false;
    {
        std::unique_lock lock(stopMutex_);
        stopSignal_.wait(lock, [this] { return stopRequested_; });
        stopRequested_ = false;
    }
    server->Stop();
    return true;
}

void CCVCryptService::OnStop() {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    stopSignal_.notify_all();
}
