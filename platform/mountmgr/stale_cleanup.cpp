#include "platform/mountmgr/stale_cleanup.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/mountmgr/loop_device.h"
#include "platform/mountmgr/mount_table.h"

namespace cv {
namespace {

// A dead FUSE server's folder cannot even be looked at (ENOTCONN).
std::filesystem::path Resolved(const std::filesystem::path& folder) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : resolved;
}

}  // namespace

StaleCleanupResult CleanupStaleMounts(const std::filesystem::path& drives_folder,
                                      const std::filesystem::path& disks_folder) {
    const auto drives = Resolved(drives_folder);
    const auto disks = Resolved(disks_folder);
    const auto loops = LoopDevicesBackedFrom(disks);

    std::vector<std::string> targets;
    for (const auto& mount : ReadMountTable()) {
        const bool from_our_loop = std::find(loops.begin(), loops.end(), mount.source) != loops.end();
        if (from_our_loop || IsWithin(mount.mount_point, drives) || IsWithin(mount.mount_point, disks)) {
            targets.push_back(mount.mount_point.string());
        }
    }
    // Deepest first; the same folder may carry several stacked mounts.
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

    StaleCleanupResult result;
    for (const auto& target : targets) {
        if (::umount2(target.c_str(), MNT_DETACH) == 0) {
            ++result.unmounted;
        }
    }
    for (const auto& loop : loops) {
        if (!DetachLoopDevice(loop)) {
            ++result.detached;
        }
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(drives, ec)) {
        if (entry.path().filename().string().size() == 1) {
            ::rmdir(entry.path().c_str());  // only empty ones go
        }
    }
    return result;
}

}  // namespace cv
