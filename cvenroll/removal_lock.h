#pragma once
// Autolock: the enrolment tool's reduced token-removal watcher. It watches
// the configured token device (no dialog, operation flags 0, no token
// selected) and locks the session when a token that was present is gone. It
// never mounts, dismounts or asks anything.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "cvfob/cvfob_api.h"

class CNonCryptedLogger;

namespace cv::sync {
class NamedEvent;
class NamedMutex;
}  // namespace cv::sync

namespace cv::enroll {

inline constexpr const char* kRemovalLockMutex = "CRedButtonMutex1234logon";

class RemovalLock {
public:
    // lock: what locks the session (LockSession of session_lock.h in the program).
    RemovalLock(CNonCryptedLogger& log, std::function<bool()> lock);
    ~RemovalLock();
    RemovalLock(const RemovalLock&) = delete;
    RemovalLock& operator=(const RemovalLock&) = delete;

    // Starts watching; false (logged "Failed to initialize Redbutton: ...")
    // when there is no plug-in, device, token event or thread.
    bool Start();
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    bool IsTokenInserted() const;
    void Watch();

    CNonCryptedLogger& log_;
    std::function<bool()> lock_;
    std::shared_ptr<cv::sync::NamedMutex> mutex_;
    std::shared_ptr<cv::sync::NamedEvent> event_;
    CvfobHandle device_ = nullptr;
    bool present_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace cv::enroll
