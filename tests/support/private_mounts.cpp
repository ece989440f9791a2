/*
 * Puts the calling process in a mount namespace of its own, then reads the mount table and
 * detaches this namespace's copies of loop-device and FUSE mounts, walking from the last entry
 * back to the first.
 */
#include "tests/support/private_mounts.h"

#include <sys/mount.h>
#include <sched.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/mountmgr/mount_table.h"

namespace cv::testing {

std::error_code EnterPrivateMountNamespace() {
    // Without the recursive private mark, mounts and unmounts made here could still propagate to
    // namespaces that share peers with the root.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return {errno, std::generic_category()};
    }
    std::vector<MountEntry> mounts = ReadMountTable();
    // Mounted on top last, so let go first.
    for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
        const bool disk = std::string_view(mount->source).starts_with("/dev/loop") ||
                          std::string_view(mount->type).starts_with("fuse");
        if (disk) ::umount2(mount->mount_point.c_str(), MNT_DETACH);
    }
    return {};
}

}  // namespace cv::testing
