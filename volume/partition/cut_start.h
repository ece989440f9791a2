#pragma once
// A partition whose start the key probe (key_probe.h) cannot judge yet: a
// fresh encryption cut in its first chunk or its hand-over leaves the start
// part plain and part encrypted, with the chunk's journal beside the progress
// file. Until that journal is recovered only the progress file's key digest
// (which tells the scramble flags too) can prove a key; the recovery then
// comes before any probe.
#include <cstdint>
#include <optional>
#include <string_view>

#include "volume/partition/partition_progress.h"

namespace cv::volume {

// Whether the recorded `operation` at `count` with a journal beside it
// (`journalled`) leaves the first `probeSectors` to the journal's recovery:
// an encryption whose count is below them.
bool StartAwaitsRecovery(uint32_t operation, uint64_t count, bool journalled, uint64_t probeSectors);

// The progress record of the partition `volumeName` of `totalSectors` whose
// first `probeSectors` await the recovery, read in the partitions' state
// folder; nothing for any other partition, or when the folder or its files
// cannot be taken (the probe then judges the start as ever).
std::optional<PartitionProgressFile> CutStartRecord(std::string_view volumeName, uint64_t totalSectors,
                                                    uint64_t probeSectors);

}  // namespace cv::volume
