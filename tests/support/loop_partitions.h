#pragma once
// The partitions of a loop device's table made known to the kernel, as
// `partx -a` does (BLKPG_ADD_PARTITION): a loop device attached without
// partition scanning, or on a kernel that parses no partition tables, shows
// none by itself. The table is read with libblkid. Only the partitions added
// here are deleted again, when the object ends (a test that failed
// included); if the process dies first, the kernel drops them when the loop
// device is cleared. Needs root (CAP_SYS_ADMIN).
#include <filesystem>
#include <string>
#include <vector>

namespace cv::testing {

class LoopPartitions {
public:
    LoopPartitions() = default;
    ~LoopPartitions();  // deletes the partitions it added
    LoopPartitions(const LoopPartitions&) = delete;
    LoopPartitions& operator=(const LoopPartitions&) = delete;

    // Adds each partition of the table on `device` ("/dev/loopN", open as
    // `fd`, which must stay open while this lives) that the kernel does not
    // show yet. Empty when every partition is shown, else why not.
    std::string Add(int fd, const std::filesystem::path& device);

    // The numbers of the table's partitions, all shown once Add succeeded.
    const std::vector<int>& Shown() const { return shown_; }
    // The partition's node, "/dev/loopNpM".
    std::filesystem::path Node(int number) const;

private:
    int fd_ = -1;
    std::filesystem::path device_;
    std::vector<int> shown_;
    std::vector<int> added_;
};

}  // namespace cv::testing
