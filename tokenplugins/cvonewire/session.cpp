/*
 * Opens a TMEX session on the configured adapter under a machine-wide named mutex, and closes it
 * again. Open takes the mutex, makes any reload owed by an earlier session, starts the session
 * with retries while the port is busy, and runs TMSetup; each failure releases the mutex before
 * returning. Close may be repeated, and the destructor calls it.
 */
#include "tokenplugins/cvonewire/session.h"

#include <chrono>
#include <thread>

#include "tokenplugins/cvonewire/onewire_logger.h"

namespace cvt::onewire {

namespace {

constexpr int kStartTries = 5;
constexpr auto kBusyPause = std::chrono::milliseconds(200);
constexpr int32_t kReloadAbove = 0x80000;

}  // namespace

CvtStatus Session::TakeMutex() {
    ONEWIRE_LOG("Acquire session mutex\n");
    mutex_ = cv::sync::CreateMutex(kSessionMutexName, false);
    if (!mutex_) {
        ONEWIRE_LOG("The session mutex could not be created\n");
        return CVT_ERROR;
    }
    const uint32_t result = mutex_->Wait(kSessionMutexWaitMs);
    // Both the normal and the abandoned wait answers mean the mutex is now held.
    if (result == cv::sync::kWaitObject0 || result == cv::sync::kWaitAbandoned0) return CVT_OK;
    ONEWIRE_LOG("The session mutex was not had within %u ms (result %u)\n", kSessionMutexWaitMs, result);
    mutex_.reset();
    return CVT_ERROR;
}

void Session::ReleaseMutex() {
    if (!mutex_) return;
    ONEWIRE_LOG("Release session mutex\n");
    mutex_->Release();
    mutex_.reset();
}

CvtStatus Session::Open() {
    if (!state_.library.loaded()) {
        ONEWIRE_LOG("Failed: library not loaded!\n");
        return CVT_ERROR;
    }
    if (const CvtStatus status = TakeMutex(); status != CVT_OK) return status;
    // A failed reload leaves the library unbound with no uses, so later opens stop at the loaded
    // check.
    if (state_.reloadPending) {
        ONEWIRE_LOG("Reloading library\n");
        state_.reloadPending = false;
        if (const CvtStatus status = state_.library.Reload(); status != CVT_OK) {
            ReleaseMutex();
            return status;
        }
    }
    int16_t options = 2;
    // Up to five starts, 200 ms apart: a port that is busy five times gives up after four pauses,
    // about 800 ms.
    for (int attempt = 1;; ++attempt) {
        const int32_t handle = api().TMExtendedStartSession(static_cast<int16_t>(state_.settings.port),
                                                            static_cast<int16_t>(state_.settings.type), &options);
        if (handle < 0) {
            ONEWIRE_LOG("TMExtendedStartSession failed with %d\n", handle);
            ReleaseMutex();
            return CVT_ERROR;
        }
        if (handle > 0) {
            handle_ = handle;
            break;
        }
        ONEWIRE_LOG("Device is busy, waiting...\n");
        if (attempt == kStartTries) {
            ReleaseMutex();
            return CVT_ERROR;
        }
        std::this_thread::sleep_for(kBusyPause);
    }
    // A handle this large marks the library for a reload before the next session starts.
    if (handle_ > kReloadAbove) state_.reloadPending = true;
    const int16_t setup = api().TMSetup(handle_);
    if (setup != 1 && setup != 2) {
        ONEWIRE_LOG("TMSetup failed with %d\n", setup);
        Close();
        return CVT_ERROR;
    }
    return CVT_OK;
}

void Session::Close() {
    if (handle_ > 0) {
        api().TMClose(handle_);
        const int16_t ended = api().TMEndSession(handle_);
        if (ended != 1) ONEWIRE_LOG("m_TMEndSession failed =%d\n", ended);
        // Zeroed so a second Close, such as the destructor's, ends nothing twice.
        handle_ = 0;
    }
    ReleaseMutex();
}

}  // namespace cvt::onewire
