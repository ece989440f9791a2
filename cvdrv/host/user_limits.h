#pragma once
// How much of the driver host one local user may hold at once: connections,
// and calls from the moment their frame is read until they complete. A user
// at a bound is refused (the new connection is closed at once, the call is
// answered STATUS_INSUFFICIENT_RESOURCES); root is never bounded here, so the
// mount service and an administrator always get through. When a burst of
// users' calls has ended, the heap's free memory goes back to the system.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace cvdrv::host {

class UserLimits {
public:
    static constexpr size_t kConnectionsPerUser = 16;
    static constexpr size_t kUserConnections = 512;  // of all users but root together
    static constexpr size_t kCallsPerUser = 64;
    // Buffers of users' calls released since the last trim after which the
    // heap is trimmed, once no user's call is left.
    static constexpr size_t kTrimAfterBytes = 4u << 20;

    bool AdmitConnection(uint32_t uid);
    void ReleaseConnection(uint32_t uid);
    bool AdmitCall(uint32_t uid);
    // `bytes`: what the call's buffers held.
    void ReleaseCall(uint32_t uid, size_t bytes);

private:
    struct Held {
        size_t connections = 0;
        size_t calls = 0;
    };
    void Forget(uint32_t uid);

    std::mutex lock_;
    std::map<uint32_t, Held> users_;
    size_t connections_ = 0;
    size_t calls_ = 0;
    size_t releasedBytes_ = 0;
};

}  // namespace cvdrv::host
