#pragma once
// The disk benchmark's floor: the platform's own road without our work. A
// loop device over a FUSE file that only passes its transfers on to a plain
// file (bench/passthrough_file.h) beside the image, with an ext4 file system
// made on it and mounted, as the driver host mounts a disk.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/passthrough_file.h"
#include "platform/mountmgr/loop_device.h"

namespace cv::bench {

class FloorDisk {
public:
    // A disk of `size` bytes, its files in `under`.
    FloorDisk(const std::filesystem::path& under, uint64_t size);
    ~FloorDisk();
    FloorDisk(const FloorDisk&) = delete;
    FloorDisk& operator=(const FloorDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Where the file system is mounted.
    const std::filesystem::path& folder() const { return folder_; }
    // The process that serves the FUSE file.
    pid_t server() const { return file_->pid(); }

private:
    std::filesystem::path folder_;
    std::unique_ptr<PassthroughFile> file_;
    LoopDevice loop_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace cv::bench
