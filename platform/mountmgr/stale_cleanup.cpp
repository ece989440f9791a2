#include "platform/mountmgr/stale_cleanup.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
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

// The connection number of a FUSE file system is the minor number of its device.
std::string ConnectionOf(const MountEntry& mount) {
    const size_t colon = mount.device.find(':');
    return colon == std::string::npos ? std::string() : mount.device.substr(colon + 1);
}

}  // namespace

size_t AbortStaleConnections(const std::filesystem::path& disks_folder) {
    // Not a look into the folder itself: with the connection stuck, that would wait for ever.
    const auto disks = Resolved(disks_folder.parent_path()) / disks_folder.filename();
    size_t aborted = 0;
    for (const auto& mount : ReadMountTable()) {
        if (mount.mount_point != disks || !mount.type.starts_with("fuse") || ConnectionOf(mount).empty()) continue;
        std::ofstream abort("/sys/fs/fuse/connections/" + ConnectionOf(mount) + "/abort");
        if (abort << "1" << std::flush) {
            ++aborted;
        } else if (::umount2(disks.c_str(), MNT_FORCE) == 0 || errno == EBUSY) {
            // Without the connections' control file system, a forced unmount
            // aborts the connection all the same (and fails while it is in use).
            ++aborted;
        }
    }
    return aborted;
}

StaleCleanupResult CleanupStaleMounts(const std::filesystem::path& drives_folder,
                                      const std::filesystem::path& disks_folder) {
    StaleCleanupResult result;
    result.aborted = AbortStaleConnections(disks_folder);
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
