#pragma once
// A partition's state as the partition dialog shows it: plain or encrypted
// by its start (plain_probe.h), or in the middle of an operation in place
// by its progress file and journal in the state folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace cv::volume {

enum PartitionState : uint32_t {
    PARTST_NORMAL = 0,
    PARTST_MOUNTED = 1,  // mounted as one of our disks (the list only)
    PARTST_ENCRYPTED = 2,
    PARTST_ENCRYPTING = 3,
    PARTST_DECRYPTING = 4,
    PARTST_RECRYPTING = 5,
    // The start cannot be read, or the progress file or journal cannot be
    // taken at their word: nothing may be started or mounted on it.
    PARTST_UNKNOWN = 6,
    // The user may not open the partition: nothing of it is the user's.
    PARTST_NOACCESS = 7,
};

// PARTST_NORMAL or PARTST_ENCRYPTED by the device's start; PARTST_NOACCESS
// when the user may not open it, PARTST_UNKNOWN when it cannot be read.
PartitionState IsEncrypted(const std::filesystem::path& device);

// The state of the partition `volumeName` (its block device `device`, of
// `totalSectors`) with its files in the state folder open as `folderFd`;
// `processed` gets the count of an operation in progress (else 0). A count
// of 0 is no operation only without a journal.
PartitionState GetDiskStatus(int folderFd, std::string_view volumeName, const std::filesystem::path& device,
                             uint64_t totalSectors, uint64_t& processed);
// The same in the partitions' state folder: without one no operation was
// ever recorded; a refused one leaves the state unknown. A device the user
// may not open is PARTST_NOACCESS whatever the folder holds.
PartitionState GetDiskStatus(std::string_view volumeName, const std::filesystem::path& device, uint64_t totalSectors,
                             uint64_t& processed);

// Both are volume names (at least 48 characters with their braces) of one GUID.
bool IsSameVolumeGuid(std::string_view a, std::string_view b);

// The log word of a partition dialog operation: 1160 "encrypt", 1161
// "decrypt", 1162 "recrypt", 1163 "mount", 1164 "dismount", else
// "Unknown operation!!!".
const char* PartitionOperationName(uint32_t id);

}  // namespace cv::volume
