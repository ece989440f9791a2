/*
 * Runs Bid once a second on a periodic task. Each round tries the global named mutex without
 * waiting and promotes the handle while holding it. The task ends once the handle serves or no
 * mutex exists.
 */
#include "cvfob/server_takeover.h"

#include "cvfob/device_handle.h"
#include "cvfob/library_state.h"
#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

constexpr auto kRoundPeriod = std::chrono::seconds(1);

// One bid; true while the handle is still a client.
bool Bid(CvfobHandleData& handle) {
    cv::sync::NamedMutex* mutex = Library().mutex.get();
    if (mutex == nullptr) {
        return false;
    }
    // Any result other than ownership or abandonment skips this round.
    const uint32_t taken = mutex->Wait(0);
    if (taken == cv::sync::kWaitAbandoned0) {
        CVFOB_LOG("Mutex abandoned by a process that ended holding it: taken over\n");
    } else if (taken != cv::sync::kWaitObject0) {
        return true;
    }
    PromoteHandle(handle, Promotion::kQuiet);
    const bool client = handle.server == nullptr;
    mutex->Release();
    return client;
}

}  // namespace

std::unique_ptr<ServerTakeover> ServerTakeover::Start(CvfobHandleData& handle) {
    auto takeover = std::make_unique<ServerTakeover>();
    // The lambda keeps a reference to the handle, which must outlive the task.
    if (!takeover->task_.Start(kRoundPeriod, [&handle] { return Bid(handle); })) {
        return nullptr;
    }
    return takeover;
}

}  // namespace cvfob
