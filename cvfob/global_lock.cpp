#include "cvfob/global_lock.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <chrono>

#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

// How often a waiting GUI thread turns to its events.
constexpr uint32_t kGuiSliceMs = 10;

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
    if (mutex == nullptr) {
        return;
    }
    CVFOB_LOG("Waiting for mutex ...\n");
    const uint32_t result = WaitForMutex(*mutex, ::geteuid() == 0 ? kRootWaitMs : cv::sync::kInfinite);
    if (result == cv::sync::kWaitAbandoned0) {
        CVFOB_LOG("Mutex abandoned by a process that ended holding it: taken over\n");
    } else if (result != cv::sync::kWaitObject0) {
        CVFOB_LOG("Failed to wait for mutex, result=%u\n", result);
        return;
    }
    CVFOB_LOG("Done for waiting for mutex\n");
    mutex_ = mutex;
}

GlobalLock::~GlobalLock() {
    if (mutex_ != nullptr) {
        mutex_->Release();
        CVFOB_LOG("Mutex released\n");
    }
}

}  // namespace cvfob
