/*
 * Reads a partition's progress record from the partitions' state folder and returns it only when
 * an encryption there is cut below the probed start with its chunk journal still present.
 */
#include "volume/partition/cut_start.h"

#include <string>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"

namespace cv::volume {

// Only an encryption with a journal counts, and only while its count is below probeSectors: count
// 16 against 64 probe sectors gives true, count 64 gives false.
bool StartAwaitsRecovery(uint32_t operation, uint64_t count, bool journalled, uint64_t probeSectors) {
    return journalled && operation == kPartitionEncrypt && count < probeSectors;
}

std::optional<PartitionProgressFile> CutStartRecord(std::string_view volumeName, uint64_t totalSectors,
                                                    uint64_t probeSectors) {
    if (totalSectors > kMaxPartitionSectors) return std::nullopt;  // no operation in place on partitions this large
    const std::optional<std::string> progress = PartitionStateFileName(volumeName, kProgressFileExtension);
    const std::optional<std::string> journal = PartitionStateFileName(volumeName, kJournalFileExtension);
    UniqueFd folder;
    std::string why;
    // Failure to name or open the state files gives nothing rather than an error.
    if (!progress || !journal || OpenPartitionStateFolder(folder, why) != win32::kSuccess) return std::nullopt;
    const ProgressFileRead read = ReadPartitionProgress(folder.get(), *progress, totalSectors);
    // An invalid progress record, or one that does not await recovery, also gives nothing.
    if (read.state != ProgressFileState::kValid ||
        !StartAwaitsRecovery(read.record.Operation, read.record.Processed, StateEntryPresent(folder.get(), *journal),
                             probeSectors)) {
        return std::nullopt;
    }
    return read.record;
}

}  // namespace cv::volume
