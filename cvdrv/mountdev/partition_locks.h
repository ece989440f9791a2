#pragma once
// The partitions whose file systems the mount manager took offline, each for
// one handle: the block device (held open from the lock on) and the mounts
// it had. A lock ends with an unlock, which may mount them again, or when
// its handle closes, which mounts nothing: a partition left half rewritten
// must never show its raw sectors as a file system.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/mountmgr/partition_mounts.h"

namespace cvdrv {

struct PartitionLock {
    cv::UniqueFd device;
    std::vector<cv::PartitionMount> mounts;
};

class PartitionLocks {
public:
    static PartitionLocks& Instance();

    // Reserves the partition's lock for `handle`; false when it is locked or
    // being locked already.
    bool Reserve(dev_t partition, const void* handle);
    // Completes a reservation.
    void Fill(dev_t partition, const void* handle, PartitionLock lock);
    // Ends the handle's lock (or reservation) of the partition and hands it
    // over; none when the handle holds none.
    std::optional<PartitionLock> Take(dev_t partition, const void* handle);
    // Ends every lock of the handle.
    std::vector<PartitionLock> TakeAll(const void* handle);

private:
    struct Held {
        const void* handle;
        PartitionLock lock;
    };
    std::mutex mutex_;
    std::map<dev_t, Held> locks_;
};

}  // namespace cvdrv
