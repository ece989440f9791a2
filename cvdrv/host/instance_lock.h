#pragma once
// Only one driver host may run per state root: it holds an exclusive lock on
// $CRYVANE_ROOT/run/cryvane/cvdrv.lock for its lifetime.
namespace cvdrv::host {

class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another host holds the lock (or the file cannot be opened).
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace cvdrv::host
