#pragma once
// A small ext4 file system on a loop device, mounted on a folder, to hold
// images whose storage a test fills or freezes (as a full disk, or a lost
// network or USB disk, behaves); thawed and taken down at the end.
#include <filesystem>
#include <string>

#include "platform/mountmgr/loop_device.h"

namespace cv::system_test {

class HostFileSystem {
public:
    HostFileSystem() = default;
    ~HostFileSystem();
    HostFileSystem(const HostFileSystem&) = delete;
    HostFileSystem& operator=(const HostFileSystem&) = delete;

    // Makes `file` (40 MiB) into the file system and mounts it on
    // `mountFolder`; what failed, or empty.
    std::string Make(const std::filesystem::path& file, const std::filesystem::path& mountFolder);
    // fsfreeze: writes to the file system hang until Thaw. False when the
    // machine cannot freeze it.
    bool Freeze();
    bool Thaw();
    const std::filesystem::path& folder() const { return folder_; }

private:
    cv::LoopDevice loop_;
    std::filesystem::path folder_;
    bool frozen_ = false;
};

}  // namespace cv::system_test
