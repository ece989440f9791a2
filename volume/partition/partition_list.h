#pragma once
// The partitions the partition dialog offers: the kernel's partitions with
// a volume name on fixed disks (their disk's "removable" flag is 0), each
// with the first mount of it in this process's mount table and its
// file-system label. Left out: the system's root volume ("/") and the
// partitions of loop devices over our own disks' files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cv::volume {

struct VolumeRecord {
    std::string volumeName;  // "\\?\Volume{guid}\"
    std::string mountPath;   // where it is mounted first, or empty
    std::string label;       // empty when it has none or cannot be read
    std::filesystem::path device;
    uint64_t bytes = 0;
    uint32_t sectorSize = 512;
};

// `closed`, when given, gets the number of partitions that would be
// offered but lie on disks the user may not open (their tables unreadable).
std::vector<VolumeRecord> ListFixedVolumes(size_t* closed = nullptr);

}  // namespace cv::volume
