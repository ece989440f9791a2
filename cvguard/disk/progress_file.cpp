/*
 * Turns a partition's state folder, progress file and cut-batch journal into the fence its mount
 * works with: refused with a reason, a default fence when no operation is recorded, or this key's
 * encryption with the count of sectors it processed. ReadProcessedBlocks runs first.
 * RecoverCutBatch then finishes a journalled batch through the disk's sectors and takes the
 * recovery's count as the fence. StatusFilePath names the same progress file, and is empty when
 * the volume's name gives none.
 */
#include "cvguard/disk/progress_file.h"

#include <algorithm>

#include "cvguard/disk/disk_info.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "volume/partition/progress_counter.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"

namespace {

using namespace cv::volume;

// A default fence marked refused: its files stay unopened, so a caller that only logs `why` and
// throws holds nothing open.
PartitionFence Refused(std::string why) {
    PartitionFence fence;
    fence.refused = true;
    fence.why = std::move(why);
    return fence;
}

}  // namespace

std::string StatusFilePath(const std::string& volumeName) {
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kProgressFileExtension);
    return name ? (PartitionStateFolderPath() / *name).string() : std::string();
}

PartitionFence ReadProcessedBlocks(const std::string& volumeName, uint64_t totalSectors, const ImageKeyMaterial& key) {
    // The folder is never opened for these, so such a partition mounts as if no operation were
    // recorded.
    if (totalSectors > kMaxPartitionSectors) return {};  // no operation in place on partitions this large
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kProgressFileExtension);
    const std::optional<std::string> journal = PartitionStateFileName(volumeName, kJournalFileExtension);
    if (!name || !journal) return Refused("no progress file can be named after the volume");
    PartitionFence found;
    std::string why;
    if (const uint32_t error = OpenPartitionStateFolder(found.files.folder, why); error != cv::win32::kSuccess) {
        // Without the folder no operation can have been recorded.
        if (error == cv::win32::kFileNotFound) return {};
        return Refused("the partitions' state folder is refused: " + why);
    }
    const ProgressFileRead read = ReadPartitionProgress(found.files.folder.get(), *name, totalSectors);
    if (read.state == ProgressFileState::kUnknown) return Refused("the progress file cannot be taken");
    // A journal means a batch may have been cut: the sectors of its range may
    // be in either form until the recovery of the encryption it belongs to.
    const bool journalled = StateEntryPresent(found.files.folder.get(), *journal);
    // A file that records no operation counts as a missing one; either way, a journal left over
    // has no encryption whose recovery could settle it.
    if (read.state == ProgressFileState::kMissing || read.record.Operation == kPartitionNoOperation) {
        if (journalled) return Refused("a cut batch's journal without an encryption in progress");
        return {};
    }
    if (read.record.Operation != kPartitionEncrypt) return Refused("a decryption or re-encryption is in progress");
    // The record's key digests must match the key material the mount was sent, or another key's
    // encryption would be carried on with this one.
    if (!CheckKeyDigests(read.record, key, nullptr)) return Refused("the encryption in progress is another key's");
    found.files.progressName = *name;
    found.files.journalName = *journal;
    // Kept for RecoverCutBatch, which hands it to RecoverChunk with the journal.
    std::copy(std::begin(read.record.KeyDigest), std::end(read.record.KeyDigest), found.files.keyDigest.begin());
    found.journalled = journalled;
    found.fence = read.record.Processed;
    return found;
}

PartitionFence RecoverCutBatch(PartitionFence found, SectorStore* sectors, SectorTransform& transform) {
    // Passed through unchanged when refused or when no journal was found; only a journalled fence
    // needs the sectors.
    if (found.refused || !found.journalled) return found;
    // A read-only mount cannot finish the batch, and cannot tell its form.
    if (sectors == nullptr) return Refused("a cut batch's journal waits for a writable mount");
    FolderJournalStore journal(found.files.folder.get(), found.files.journalName);
    ProgressFileCounter counter(found.files.folder.get(), found.files.progressName, kPartitionEncrypt);
    const ChunkRecovery recovery =
        RecoverChunk(*sectors, transform, journal, counter, found.fence, kPartitionEncrypt, found.files.keyDigest);
    if (recovery.outcome == ChunkRecoveryOutcome::kFailed) {
        CVGUARD_LOG("The cut batch's recovery failed, %u\n", recovery.error);
        return Refused("the cut batch's journal cannot be recovered");
    }
    // The count the recovery reports becomes the fence, and the batch is no longer journalled, so
    // OpenPartition checks the key against the recovered start.
    found.fence = static_cast<uint32_t>(recovery.count);
    found.journalled = false;
    return found;
}
