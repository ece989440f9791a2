/*
 * Counts each non-root uid's connections and in-flight calls under one mutex, and refuses any that
 * would pass the per-user or all-users bounds. An entry is erased once it holds nothing. Each
 * release must follow a successful admit for the same uid. Once released buffer bytes reach the
 * threshold and the last user call ends, free heap memory is returned.
 */
#include "cvdrv/host/user_limits.h"

#include "platform/memory/steady_heap.h"

namespace cvdrv::host {

bool UserLimits::AdmitConnection(uint32_t uid) {
    if (uid == 0) return true;
    std::lock_guard held(lock_);
    // operator[] creates an empty entry for a new uid, and Forget erases it again if the
    // connection is refused.
    Held& user = users_[uid];
    if (user.connections >= kConnectionsPerUser || connections_ >= kUserConnections) {
        Forget(uid);
        return false;
    }
    ++user.connections;
    ++connections_;
    return true;
}

void UserLimits::ReleaseConnection(uint32_t uid) {
    if (uid == 0) return;
    std::lock_guard held(lock_);
    --users_[uid].connections;
    --connections_;
    Forget(uid);
}

bool UserLimits::AdmitCall(uint32_t uid) {
    if (uid == 0) return true;
    std::lock_guard held(lock_);
    Held& user = users_[uid];
    if (user.calls >= kCallsPerUser) return false;
    ++user.calls;
    ++calls_;
    return true;
}

void UserLimits::ReleaseCall(uint32_t uid, size_t bytes) {
    if (uid == 0) return;
    bool trim = false;
    {
        std::lock_guard held(lock_);
        --users_[uid].calls;
        --calls_;
        Forget(uid);
        releasedBytes_ += bytes;
        // Bytes accumulate across calls until calls_ reaches zero. For example, three 2 MiB calls
        // release 6 MiB, and the trim happens at the release that leaves no call.
        trim = calls_ == 0 && releasedBytes_ >= kTrimAfterBytes;
        if (trim) releasedBytes_ = 0;
    }
    // Trims outside the lock, so admits and releases are not held up meanwhile.
    if (trim) cv::mem::ReturnFreeHeapMemory();
}

void UserLimits::Forget(uint32_t uid) {
    const auto found = users_.find(uid);
    if (found != users_.end() && found->second.connections == 0 && found->second.calls == 0) users_.erase(found);
}

}  // namespace cvdrv::host
