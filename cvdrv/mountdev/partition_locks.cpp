/*
 * Keeps one entry per partition device number under one mutex, each tagged with the handle that
 * reserved it: Reserve makes an empty entry, Fill stores the device and its mounts, and Take or
 * TakeAll remove entries and hand over their contents.
 */
#include "cvdrv/mountdev/partition_locks.h"

namespace cvdrv {

PartitionLocks& PartitionLocks::Instance() {
    static PartitionLocks locks;
    return locks;
}

bool PartitionLocks::Reserve(dev_t partition, const void* handle) {
    std::lock_guard held(mutex_);
    // emplace leaves an existing entry untouched, so a second reservation of the same partition
    // fails, whichever handle asks.
    return locks_.emplace(partition, Held{handle, {}}).second;
}

void PartitionLocks::Fill(dev_t partition, const void* handle, PartitionLock lock) {
    std::lock_guard held(mutex_);
    const auto found = locks_.find(partition);
    if (found != locks_.end() && found->second.handle == handle) found->second.lock = std::move(lock);
}

std::optional<PartitionLock> PartitionLocks::Take(dev_t partition, const void* handle) {
    std::lock_guard held(mutex_);
    const auto found = locks_.find(partition);
    if (found == locks_.end() || found->second.handle != handle) return std::nullopt;
    // A reservation that was never filled hands over an empty lock.
    PartitionLock lock = std::move(found->second.lock);
    locks_.erase(found);
    return lock;
}

std::vector<PartitionLock> PartitionLocks::TakeAll(const void* handle) {
    std::lock_guard held(mutex_);
    std::vector<PartitionLock> taken;
    for (auto it = locks_.begin(); it != locks_.end();) {
        if (it->second.handle == handle) {
            taken.push_back(std::move(it->second.lock));
            it = locks_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace cvdrv
