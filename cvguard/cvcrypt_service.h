#pragma once
// The mount service: hosts the call server from start to stop.
#include <condition_variable>
#include <mutex>

#include "cvguard/call_server.h"
#include "cvguard/nt_service.h"

class CCVCryptService : public CNTService {
public:
    explicit CCVCryptService(CallServerFactory makeServer);

    // Starts the server on the cipher plug-in folder, reports SERVICE_RUNNING
    // and serves until stopped (then the driver's disks are dismounted first);
    // false when the server cannot start, or when the driver went away (the
    // service then ends, to be started again with the driver).
    bool Run() override;
    void OnStop() override;
    // Also leaves the service a plug-in folder (see RestorePluginsFolder).
    bool Reinstall() override;

private:
    CallServerFactory makeServer_;
    // The stop event (auto-reset).
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopRequested_ = false;
    bool driverLost_ = false;
};
