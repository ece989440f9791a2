#pragma once
// The FUSE drivers that hold a device open, kept by process descriptor so
// that the mount manager can wait until they have let go of it. A FUSE
// driver outlives its unmount: the unmount returns once the kernel's side is
// done, and the driver then writes what it kept back (fusefat its FAT,
// ntfs-3g its volume flags) and closes the device. Whatever comes next on
// that device (a format, the next mount) must wait for those writes.
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/base/unique_fd.h"

namespace cv {

class DeviceHolders {
public:
    // The processes other than this one that have both `device` and
    // /dev/fuse open now: the FUSE drivers serving a file system on it.
    static DeviceHolders FuseDriversOf(const std::filesystem::path& device);

    // Waits until every one of them has ended, at most `limit` in all, and
    // forgets them; whether they all ended.
    bool AwaitEnd(std::chrono::milliseconds limit);

    bool empty() const { return processes_.empty(); }

private:
    std::vector<UniqueFd> processes_;  // pidfds
};

}  // namespace cv
