#include "cvfob/server_takeover.h"

#include <chrono>
#include <system_error>

#include "cvfob/device_handle.h"
#include "cvfob/library_state.h"
#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

constexpr auto kRoundPeriod = std::chrono::seconds(1);

}  // namespace

std::unique_ptr<ServerTakeover> ServerTakeover::Start(CvfobHandleData& handle) {
    std::unique_ptr<ServerTakeover> takeover(new ServerTakeover(handle));
    try {
        takeover->thread_ = std::thread([raw = takeover.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        CVFOB_LOG("Failed to start the server take-over thread\n");
        return nullptr;
    }
    return takeover;
}

ServerTakeover::~ServerTakeover() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ServerTakeover::Run() {
    std::unique_lock guard(lock_);
    while (!wake_.wait_for(guard, kRoundPeriod, [this] { return stop_; })) {
        guard.unlock();
        const bool serving = Bid();
        guard.lock();
        if (serving) {
            return;
        }
    }
}

bool ServerTakeover::Bid() {
    cv::sync::NamedMutex* mutex = Library().mutex.get();
    if (mutex == nullptr) {
        return false;
    }
    const uint32_t taken = mutex->Wait(0);
    if (taken == cv::sync::kWaitAbandoned0) {
        CVFOB_LOG("Mutex abandoned by a process that ended holding it: taken over\n");
    } else if (taken != cv::sync::kWaitObject0) {
        return false;
    }
    const bool serving = PromoteHandle(handle_, Promotion::kQuiet) == CVT_OK && handle_.server != nullptr;
    mutex->Release();
    return serving;
}

}  // namespace cvfob
