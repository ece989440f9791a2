#pragma once
// The card mutex "CvfobMutexSCard": card sessions of all processes, each
// plug-in instance's own, one at a time. A session waits for it at most
// 30 s, so a stuck reader stops nobody for good.
#include "cvfob/cvt_types.h"
#include "rtlib/rt_mutex.h"

namespace cvt::cvcsp {

class CardMutexScope {
public:
    CardMutexScope();
    ~CardMutexScope();
    CardMutexScope(const CardMutexScope&) = delete;
    CardMutexScope& operator=(const CardMutexScope&) = delete;

    // 0 when held; 2 (logged) when it could not be had in time.
    CvtStatus status() const { return status_; }

private:
    RTMutex mutex_;
    CvtStatus status_ = CVT_ERROR;
};

// For tests: the longest wait, in milliseconds.
void SetCardMutexWaitForTests(uint32_t milliseconds);

}  // namespace cvt::cvcsp
