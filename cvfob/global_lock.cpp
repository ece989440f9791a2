#include "cvfob/global_lock.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <chrono>
#include <utility>

#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

// How often a waiting GUI thread turns to its events.
constexpr uint32_t kGuiSliceMs = 10;

// How many GlobalLocks of this thread hold the mutex.
thread_local int tHolds = 0;

// The first hold waits, logged; further ones are recursive and never wait.
bool Take(cv::sync::NamedMutex& mutex) {
    CVFOB_LOG("Waiting for mutex ...\n");
    const uint32_t result = WaitForMutex(mutex, ::geteuid() == 0 ? kRootWaitMs : cv::sync::kInfinite);
    if (result == cv::sync::kWaitAbandoned0) {
        CVFOB_LOG("Mutex abandoned by a process that ended holding it: taken over\n");
    } else if (result != cv::sync::kWaitObject0) {
        CVFOB_LOG("Failed to wait for mutex, result=%u\n", result);
        return false;
    }
    CVFOB_LOG("Done for waiting for mutex\n");
    return true;
}

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

uint32_t WaitForMutex(cv::sync::NamedMutex& mutex, uint32_t timeoutMs) {
    if (!OnGuiThread()) {
        return mutex.Wait(timeoutMs);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const uint32_t result = mutex.Wait(kGuiSliceMs);
        if (result != cv::sync::kWaitTimeout) {
            return result;
        }
        if (timeoutMs != cv::sync::kInfinite && std::chrono::steady_clock::now() >= deadline) {
            return cv::sync::kWaitTimeout;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

GlobalLock::GlobalLock(cv::sync::NamedMutex* mutex) {
    if (mutex == nullptr || !Take(*mutex)) {
        return;
    }
    mutex_ = mutex;
    ++tHolds;
}

GlobalLock::~GlobalLock() {
    // A hold that a pause could not take back is not there to release.
    if (mutex_ != nullptr && mutex_->Release()) {
        --tHolds;
        CVFOB_LOG("Mutex released\n");
    }
}

MutexPause::MutexPause(cv::sync::NamedMutex* mutex) : mutex_(mutex) {
    if (mutex_ == nullptr) {
        return;
    }
    while (tHolds > 0 && mutex_->Release()) {
        --tHolds;
        ++holds_;
    }
    if (holds_ > 0) {
        CVFOB_LOG("Mutex released while the user answers\n");
    }
}

MutexPause::~MutexPause() { Resume(); }

bool MutexPause::Resume() {
    if (holds_ == 0) {
        return true;
    }
    const int holds = std::exchange(holds_, 0);
    if (!Take(*mutex_)) {
        return false;
    }
    for (int i = 1; i < holds; ++i) {
        mutex_->Wait(0);  // recursive for the owner: never waits
    }
    tHolds += holds;
    return true;
}

}  // namespace cvfob
