#pragma once
// Whether a key file lies on the partition it is meant to open: such a key
// would be locked inside the partition once it is encrypted.
#include <filesystem>
#include <vector>

#include "platform/mountmgr/mount_table.h"

namespace cv::volume {

// True when `keyFile` is on the block device `device`: its file system's
// device is the partition's, or it lies under a folder one of the
// partition's mounts in `table` shows (a FUSE file system's files carry a
// device of their own). A key file that cannot be looked at is not on it.
bool KeyFileOnPartition(const std::filesystem::path& keyFile, const std::filesystem::path& device,
                        const std::vector<MountEntry>& table);
// The same with this process's mount table.
bool KeyFileOnPartition(const std::filesystem::path& keyFile, const std::filesystem::path& device);

}  // namespace cv::volume
