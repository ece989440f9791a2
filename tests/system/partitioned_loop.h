#pragma once
// Disk files with a GPT partition table on loop devices whose partitions the
// kernel shows, for the tests of real partitions: each partition has its
// node ("/dev/loopNp1") and a volume name from its GUID. The partitions are
// added to the kernel from the table (as `partx -a` adds them), so kernels
// that parse no tables show them too. The nodes get the modes udev gives
// block devices (root:disk 0660); the whole device's are given back at the
// end. Each object attaches a loop device of its own from the kernel's free
// pool, so tests side by side never share one.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mountmgr/loop_device.h"
#include "tests/support/loop_partitions.h"

namespace cv::system_test {

inline constexpr uint64_t kGptDiskBytes = 64 << 20;
inline constexpr uint64_t kGptPartitionBytes = 20 << 20;

// A sparse disk file of kGptDiskBytes with one GPT partition of
// kGptPartitionBytes for each GUID, in order (sgdisk); whether it was made.
bool MakeGptDisk(const std::filesystem::path& file, const std::vector<std::string>& guids);

// A loop device over a partitioned file with its partitions shown; at the
// end its partitions are deleted, its node's modes given back and it is
// detached, whatever the test's outcome.
class PartitionedLoop {
public:
    explicit PartitionedLoop(const std::filesystem::path& file);
    ~PartitionedLoop();
    PartitionedLoop(const PartitionedLoop&) = delete;
    PartitionedLoop& operator=(const PartitionedLoop&) = delete;

    // Empty when the partitions are shown with their nodes, else why not.
    const std::string& missing() const { return missing_; }
    // "/dev/loopN".
    std::string device() const { return loop_.Path().string(); }
    std::string Partition(int number) const { return partitions_.Node(number).string(); }

private:
    std::string Start(const std::filesystem::path& file);

    LoopDevice loop_;
    cv::testing::LoopPartitions partitions_;
    struct stat node_ {};  // the whole device's node as it was
    std::string missing_;
};

}  // namespace cv::system_test
