#pragma once
// Taking a partition's file systems offline while its sectors are rewritten
// in place, and putting them back: every mount of the block device (bind
// mounts too) is recorded with its folder and options, unmounted without
// force (a busy one fails the whole step, which leaves nothing unmounted),
// and mounted again only when asked.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/mountmgr/mount_table.h"

namespace cv {

// One mount of a partition's file system as it was when the lock took it.
struct PartitionMount {
    std::filesystem::path point;
    std::string type;
    std::string source;       // as the table showed it ("/dev/sdb1")
    std::string root;         // "/", or the folder a bind mount shows
    unsigned long flags = 0;  // MS_RDONLY, MS_NOSUID ... of the mount and its file system
    std::string data;         // the file system's own options ("errors=remount-ro")
};

// The mount flags and file-system data of a table entry's option lists.
void MountOptionsOf(std::string_view options, std::string_view superOptions, unsigned long& flags, std::string& data);

// The mounts of block device `rdev` in `table`, in its order (a mount after
// the one it lies on).
std::vector<PartitionMount> PartitionMountsOf(const std::vector<MountEntry>& table, dev_t rdev);

// Unmounts `mounts`, the last first, without force. On failure (EBUSY for
// a mount in use) those already unmounted are mounted again.
std::error_code UnmountPartition(int device, const std::vector<PartitionMount>& mounts);

// Mounts `mounts` of the block device open as `device` again: the whole file
// system first, then the bind mounts from it. Goes on past a failure and
// reports the first.
std::error_code RemountPartition(int device, const std::vector<PartitionMount>& mounts);

}  // namespace cv
