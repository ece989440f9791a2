#include "cvguard/disk/progress_file.h"

#include "cvguard/disk/disk_info.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"

namespace {

using namespace cv::volume;

PartitionFence Refused(std::string why) { return {true, kNoFence, std::move(why)}; }

}  // namespace

std::string StatusFilePath(const std::string& volumeName) {
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kProgressFileExtension);
    return name ? (PartitionStateFolderPath() / *name).string() : std::string();
}

PartitionFence ReadProcessedBlocks(const std::string& volumeName, uint64_t totalSectors, const ImageKeyMaterial& key) {
    if (totalSectors > kMaxPartitionSectors) return {};  // no operation in place on partitions this large
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kProgressFileExtension);
    const std::optional<std::string> journal = PartitionStateFileName(volumeName, kJournalFileExtension);
    if (!name || !journal) return Refused("no progress file can be named after the volume");
    cv::UniqueFd folder;
    std::string why;
    if (const uint32_t error = OpenPartitionStateFolder(folder, why); error != cv::win32::kSuccess) {
        // Without the folder no operation can have been recorded.
        if (error == cv::win32::kFileNotFound) return {};
        return Refused("the partitions' state folder is refused: " + why);
    }
    const ProgressFileRead read = ReadPartitionProgress(folder.get(), *name, totalSectors);
    if (read.state == ProgressFileState::kUnknown) return Refused("the progress file cannot be taken");
    // A journal means a batch may have been cut: until it is recovered,
    // the sectors of its range may be in either form.
    if (StateEntryPresent(folder.get(), *journal)) return Refused("a cut batch's journal waits for its recovery");
    if (read.state == ProgressFileState::kMissing || read.record.Operation == kPartitionNoOperation) return {};
    if (read.record.Operation != kPartitionEncrypt) return Refused("a decryption or re-encryption is in progress");
    if (!CheckKeyDigests(read.record, key, nullptr)) return Refused("the encryption in progress is another key's");
    return {false, read.record.Processed, {}};
}
