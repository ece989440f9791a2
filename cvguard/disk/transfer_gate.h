#pragma once
// At most so many transfers of one disk are served at once; the others wait
// in line and are served by the threads of that disk as they finish. So a
// disk whose storage hangs holds no more of the service's threads than that,
// and the other disks' transfers, mounts and dismounts still find threads.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class TransferGate {
public:
    // Serves now on this thread (then whatever waits behind it), or leaves
    // `serve` in line when `limit` transfers of the disk are being served.
    template <class Serve>
    void Run(Serve serve, uint32_t limit) {
        {
            std::lock_guard held(lock_);
            if (running_ >= limit) {
                waiting_.emplace_back(std::move(serve));
                return;
            }
            ++running_;
        }
        serve();
        ServeWaiting();
    }

private:
    void ServeWaiting();

    std::mutex lock_;
    uint32_t running_ = 0;                       // under lock_
    std::deque<std::function<void()>> waiting_;  // under lock_
};
