#pragma once
// Run by the driver host when it starts: a host that was killed leaves file
// systems mounted from loop devices over a FUSE file system whose server is
// gone. This takes them down so that nothing hangs on them.
#include <cstddef>
#include <filesystem>

namespace cv {

struct StaleCleanupResult {
    size_t aborted = 0;    // FUSE connections aborted
    size_t unmounted = 0;  // mounts taken down
    size_t detached = 0;   // loop devices cleared
};

// Aborts the FUSE connection of every file system mounted on `disks_folder`
// (a killed host's): each request still on it fails at once. A host killed
// while one of its own threads waited on its own disks cannot end, and so
// never closes the connection itself. Only the connections mounted on this
// very folder are touched. Returns how many were aborted.
size_t AbortStaleConnections(const std::filesystem::path& disks_folder);

// Aborts a stale connection on `disks_folder` (AbortStaleConnections), then
// lazily unmounts every mount on or below `drives_folder` or `disks_folder`
// and every mount of a loop device whose backing file lies in `disks_folder`,
// clears those loop devices, and removes the empty drive-letter folders. Only
// the host's own disk folder decides which loop devices are ours: with the
// default root "/", the whole state root would take in every loop device.
StaleCleanupResult CleanupStaleMounts(const std::filesystem::path& drives_folder,
                                      const std::filesystem::path& disks_folder);

}  // namespace cv
