#pragma once
// Only one driver host may run per state root: it holds an exclusive lock on
// $CRYVANE_ROOT/run/cryvane/cvdrv.lock for its lifetime, and writes its pid
// into the file.
#include <functional>

namespace cvdrv::host {

class InstanceLock {
public:
    // When the holder is a host that was killed but cannot end (a thread of
    // it still waits on something only it could answer), `releaseDying` is
    // run to free what holds it, and the lock is waited for a while.
    explicit InstanceLock(const std::function<void()>& releaseDying = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another host holds the lock (or the file cannot be opened).
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether the process was killed and is ending: its main thread has ended,
// or a SIGKILL waits for it.
bool ProcessIsDying(int pid);

}  // namespace cvdrv::host
