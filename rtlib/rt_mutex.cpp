/*
 * Wraps a named cross-process mutex from cv::sync. Set creates or opens it under the effective
 * name and records in error_ the platform's last error for that creation. Wait stores each wait
 * result in error_ and records the owning thread when the mutex is entered. Release clears the
 * owner again.
 */
#include "rtlib/rt_mutex.h"

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/named_objects.h"
#include "rtlib/rt_object_name.h"

RTMutex::RTMutex(const char* name, int index) { Set(name, index); }

void RTMutex::Set(const char* name, int index) {
    // The old mutex is dropped first, so a failed Set leaves the object without any mutex.
    handle_.reset();
    owner_ = 0;
    name_ = name ? name : "";
    std::string effective;
    if (!rt::EffectiveObjectName(name, index, effective)) {
        error_ = name ? cv::win32::kFilenameExcedRange : cv::win32::kInvalidParameter;
        return;
    }
    // Cleared first so that error_ reflects only this creation, for example the code for an
    // existing mutex.
    cv::SetLastError(cv::win32::kSuccess);
    handle_ = cv::sync::CreateMutex(effective, false);
    error_ = cv::GetLastError();
}

uint32_t RTMutex::Wait(uint32_t milliseconds) {
    if (!handle_) return cv::sync::kWaitFailed;
    error_ = handle_->Wait(milliseconds);
    // An abandoned mutex is owned by the waiter just like a released one.
    if (error_ == cv::sync::kWaitObject0 || error_ == cv::sync::kWaitAbandoned0) owner_ = rt::CurrentThreadId();
    return error_;
}

void RTMutex::Release() {
    if (!handle_) return;
    handle_->Release();
    // The owner is cleared whether or not this thread held the mutex.
    owner_ = 0;
}

// Entering with a zero time-out acquires the mutex, so a result of 0 or 0x80 needs a matching
// Release.
uint32_t RTMutex::IsLocked() { return Wait(0); }
