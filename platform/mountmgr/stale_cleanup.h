#pragma once
// Run by the driver host when it starts: a host that was killed leaves file
// systems mounted from loop devices over a FUSE file system whose server is
// gone. This takes them down so that nothing hangs on them.
#include <cstddef>
#include <filesystem>

namespace cv {

struct StaleCleanupResult {
    size_t unmounted = 0;  // mounts taken down
    size_t detached = 0;   // loop devices cleared
};

// Lazily unmounts every mount on or below `drives_folder` or `disks_folder`
// and every mount of a loop device whose backing file lies in `disks_folder`,
// clears those loop devices, and removes the empty drive-letter folders. Only
// the host's own disk folder decides which loop devices are ours: with the
// default root "/", the whole state root would take in every loop device.
StaleCleanupResult CleanupStaleMounts(const std::filesystem::path& drives_folder,
                                      const std::filesystem::path& disks_folder);

}  // namespace cv
