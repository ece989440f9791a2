#pragma once
// The rows of the partition dialog's list and the operation buttons each row
// allows, without widgets: the partitions of fixed disks with their state,
// size and progress, a partition mounted as one of our disks shown as such.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cvhub/drives/virtual_drive_operations.h"
#include "volume/algorithms/byte_size.h"
#include "volume/partition/partition_list.h"
#include "volume/partition/partition_status.h"

namespace cv::hub {

// The operation buttons of the dialog, also the operations' ids.
enum PartitionButton : int {
    kPartitionEncryptButton = 1160,
    kPartitionDecryptButton = 1161,
    kPartitionRecryptButton = 1162,
    kPartitionMountButton = 1163,
    kPartitionDismountButton = 1164,
};

struct PartitionRow {
    std::string volumeName;
    std::string mountPath;
    std::filesystem::path device;
    std::string text;  // the list's first column
    volume::PartitionState state = volume::PARTST_NORMAL;
    uint64_t processed = 0;
    uint64_t sectors = 0;  // 0 when the size is not known
    uint32_t percent = 0;
};

// A partition's state and the sectors an operation in progress has done.
using PartitionStatusQuery =
    std::function<volume::PartitionState(const volume::VolumeRecord& volume, uint64_t& processed)>;

// The labels kept for encrypted partitions, which show none of their own.
struct PartitionLabels {
    // The saved label; false when none is saved.
    std::function<bool(const std::string& volumeName, std::string& label)> read;
    // Saves the partition's current label with its drive (-1: none).
    std::function<void(const std::string& volumeName, int driveIndex)> save;
};

// An encrypted partition (or one with an operation in progress) is listed
// under its saved label without its mount path; without one saved, its
// current label is saved for later listings.
std::vector<PartitionRow> BuildPartitionRows(const std::vector<volume::VolumeRecord>& volumes,
                                             const std::vector<MountedImage>& mounted,
                                             const PartitionStatusQuery& status, const PartitionLabels& labels,
                                             const volume::ByteUnits& units);

// The language key of a state's text; those of an operation in progress are
// formats taking the percent ("%d").
const char* PartitionStateKey(volume::PartitionState state);
// The state's text from its format.
std::string PartitionStateText(const std::string& format, uint32_t percent);

// The buttons of a state (the recovery switch adds decrypt to a plain
// partition), of those the program carries out.
std::set<int> PartitionButtonsFor(volume::PartitionState state, bool recovery, const std::set<int>& available);

}  // namespace cv::hub
