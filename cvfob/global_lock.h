#pragma once
// The token mutex, one for every process of the user and every plug-in
// (named objects are never shared with other users): every token export
// holds it for its whole run. It is recursive for the
// owning thread; one whose owner ended holding it counts as acquired.
#include <cstdint>
#include <memory>

#include "platform/sync/named_objects.h"

namespace cvfob {

inline constexpr const char* kGlobalMutexName =
    "Global\\CvfobMutex"
    "CvfobMutexGlobal";

// How long a uid-0 process (the logon path) waits before it gives up, so a
// hung holder cannot stop logons.
inline constexpr uint32_t kRootWaitMs = 30000;

// Waits for the mutex. On the Qt GUI thread the wait keeps the thread's
// events (not user input) flowing, so a worker that holds the mutex and needs
// the GUI thread meanwhile is served; elsewhere it simply waits.
uint32_t WaitForMutex(cv::sync::NamedMutex& mutex, uint32_t timeoutMs);

// Holds the mutex for a scope, logging the wait and the release. The
// thread's holds are counted, so a pause can give all of them up.
class GlobalLock {
public:
    explicit GlobalLock(cv::sync::NamedMutex* mutex);
    ~GlobalLock();
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

    bool acquired() const { return mutex_ != nullptr; }

private:
    cv::sync::NamedMutex* mutex_ = nullptr;
};

// Gives up every hold of the calling thread on the mutex for a scope (a
// dialog that waits for the user), so that no forgotten dialog stops the
// token operations of the machine. Resume takes the holds back; the
// destructor does so when Resume was not called.
class MutexPause {
public:
    explicit MutexPause(cv::sync::NamedMutex* mutex);
    ~MutexPause();
    MutexPause(const MutexPause&) = delete;
    MutexPause& operator=(const MutexPause&) = delete;

    // False when the mutex could not be had again (a uid-0 process waits
    // 30 s at most): the caller then must not act on the token.
    bool Resume();

private:
    cv::sync::NamedMutex* mutex_ = nullptr;
    int holds_ = 0;
};

}  // namespace cvfob
