/*
 * Holds the named card mutex for the life of a scope. The constructor waits up to the current
 * longest wait, and status_ becomes CVT_OK only when the mutex was taken, whether free or left by
 * an ended process. The destructor releases it only in that case.
 */
#include "tokenplugins/cvcsp/card_mutex.h"

#include <atomic>

#include "tokenplugins/cvcsp/plugin_logger.h"

namespace cvt::cvcsp {

namespace {

constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitAbandoned = 0x80;
std::atomic<uint32_t> g_longestWait{30000};

}  // namespace

CardMutexScope::CardMutexScope() : mutex_("CvfobMutexSCard", -1) {
    const uint32_t waited = mutex_.Wait(g_longestWait.load());
    if (waited == 0 || waited == kWaitAbandoned) {
        if (waited == kWaitAbandoned) CSP_LOG("The card mutex was left by a process that ended; taken over\n");
        status_ = CVT_OK;
    } else if (waited == kWaitTimeout) {
        CSP_LOG("The card mutex was not free within %u ms: another card session is stuck\n", g_longestWait.load());
    } else {
        CSP_LOG("The card mutex cannot be taken (%u, error %u)\n", waited, mutex_.GetError());
    }
}

CardMutexScope::~CardMutexScope() {
    // On a timeout or failure status_ stays CVT_ERROR, so a mutex this scope never took is never
    // released.
    if (status_ == CVT_OK) mutex_.Release();
}

void SetCardMutexWaitForTests(uint32_t milliseconds) { g_longestWait.store(milliseconds); }

}  // namespace cvt::cvcsp
