/*
 * Reads a loop device's partition table with libblkid and asks the kernel, through BLKPG ioctls on
 * the open device, to add each partition that sysfs does not list yet; the numbers it added are
 * remembered so the destructor deletes just those.
 */
#include "tests/support/loop_partitions.h"

#include <blkid/blkid.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace cv::testing {
namespace {

namespace fs = std::filesystem;

constexpr long long kTableSector = 512;  // libblkid counts partitions in 512-byte sectors

bool KernelShows(const fs::path& device, int number) {
    const std::string name = device.filename().string();
    // For device /dev/loop3 and partition 1 this checks /sys/block/loop3/loop3p1.
    return fs::exists(fs::path("/sys/block") / name / (name + "p" + std::to_string(number)));
}

int Partition(int fd, int op, int number, long long start, long long length) {
    blkpg_partition partition{};
    partition.start = start;
    partition.length = length;
    partition.pno = number;
    blkpg_ioctl_arg request{};
    request.op = op;
    request.datalen = sizeof partition;
    request.data = &partition;
    return ::ioctl(fd, BLKPG, &request);
}

}  // namespace

LoopPartitions::~LoopPartitions() {
    // Partitions the kernel already showed before Add are not in added_, so they survive.
    for (const int number : added_) Partition(fd_, BLKPG_DEL_PARTITION, number, 0, 0);
}

std::string LoopPartitions::Add(int fd, const fs::path& device) {
    fd_ = fd;
    device_ = device;
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) return "libblkid cannot read " + device.string();
    // Only the partition table is probed, not filesystem signatures.
    blkid_probe_enable_superblocks(probe, 0);
    blkid_probe_enable_partitions(probe, 1);
    const blkid_partlist list = blkid_probe_get_partitions(probe);
    std::string why = list == nullptr ? "no partition table on " + device.string() : "";
    // The loop stops at the first failed add; shown_ still lists every number reached, the failed
    // one included.
    for (int i = 0; why.empty() && i < blkid_partlist_numof_partitions(list); ++i) {
        const blkid_partition partition = blkid_partlist_get_partition(list, i);
        const int number = blkid_partition_get_partno(partition);
        shown_.push_back(number);
        if (KernelShows(device, number)) continue;
        // libblkid gives sectors and BLKPG wants bytes: a start of 2048 becomes 1048576.
        if (Partition(fd, BLKPG_ADD_PARTITION, number, blkid_partition_get_start(partition) * kTableSector,
                      blkid_partition_get_size(partition) * kTableSector) != 0) {
            why = "BLKPG_ADD_PARTITION of " + Node(number).string() + ": " + std::strerror(errno);
        } else {
            added_.push_back(number);
        }
    }
    blkid_free_probe(probe);
    return why;
}

fs::path LoopPartitions::Node(int number) const { return device_.string() + "p" + std::to_string(number); }

}  // namespace cv::testing
