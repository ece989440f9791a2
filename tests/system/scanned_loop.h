#pragma once
// Disk files with a GPT partition table on loop devices attached with
// partition scanning (losetup -P), for the tests of real partitions: where
// the kernel shows a loop device's partitions, each has its node
// ("/dev/loopNp1") and a volume name from its GUID. Many kernels (this CI's
// among them) show none; the tests skip, saying so.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cv::system_test {

inline constexpr uint64_t kGptDiskBytes = 64 << 20;
inline constexpr uint64_t kGptPartitionBytes = 20 << 20;

// A sparse disk file of kGptDiskBytes with one GPT partition of
// kGptPartitionBytes for each GUID, in order (sgdisk); whether it was made.
bool MakeGptDisk(const std::filesystem::path& file, const std::vector<std::string>& guids);

// A loop device attached with partition scanning, detached at the end.
class ScannedLoop {
public:
    explicit ScannedLoop(const std::filesystem::path& file);
    ~ScannedLoop();
    ScannedLoop(const ScannedLoop&) = delete;
    ScannedLoop& operator=(const ScannedLoop&) = delete;

    // "/dev/loopN"; empty when losetup failed.
    const std::string& device() const { return device_; }
    // Whether the kernel shows its first partition.
    bool KernelShowsPartitions() const;
    std::string Partition(int number) const { return device_ + "p" + std::to_string(number); }

private:
    std::string device_;
};

}  // namespace cv::system_test
