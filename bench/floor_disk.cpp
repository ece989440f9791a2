/*
 * Builds the benchmark's floor disk in order: a sparse backing file, a FUSE file passing transfers
 * to it, a loop device over that file, then ext4 made on the loop device and mounted on folder_.
 * Each step runs only after the previous one succeeded; the first failure sets error_ and returns
 * with mounted_ false. The destructor unmounts only a mounted file system, then detaches the loop
 * device; file_, declared before loop_, is destroyed after it.
 */
#include "bench/floor_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/system/child_process.h"

namespace cv::bench {

FloorDisk::FloorDisk(const std::filesystem::path& under, uint64_t size) : folder_(under / "floor.ext4") {
    const std::filesystem::path backing = under / "floor.disk";
    // Sparse, as a new image's data area.
    std::error_code sized;
    const bool made = bool(std::ofstream(backing));
    // resize_file extends the empty file with holes, so its size takes no room until written.
    if (made) std::filesystem::resize_file(backing, size, sized);
    if (!made || sized) {
        error_ = "cannot make " + backing.string() + (sized ? ": " + sized.message() : "");
        return;
    }
    file_ = std::make_unique<PassthroughFile>(under / "floor.fuse", backing);
    if (!file_->served()) {
        error_ = "the floor's FUSE file: " + file_->error();
        return;
    }
    if (const std::error_code attached = LoopDevice::Attach(file_->file(), false, &loop_)) {
        error_ = "the floor's loop device: " + attached.message();
        return;
    }
    // As the disk road's disk is formatted (tests/system/ext4_disk.cpp) and mounted.
    std::string errors;
    if (cv::system_test::RunProgram({"mkfs.ext4", "-q", "-F", loop_.Path().string()}, nullptr, &errors) != 0) {
        error_ = "mkfs.ext4 on the floor's loop device failed: " + errors;
        return;
    }
    std::filesystem::create_directories(folder_);
    if (::mount(loop_.Path().c_str(), folder_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) {
        error_ = std::string("mounting the floor's file system: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

FloorDisk::~FloorDisk() {
    if (mounted_) ::umount2(folder_.c_str(), 0);
    loop_.Detach();
}

}  // namespace cv::bench
