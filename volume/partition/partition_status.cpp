/*
 * Works out a partition's state for the partition dialog. The folder-less GetDiskStatus opens the
 * state folder and passes its descriptor to the other overload. That overload reads the progress
 * record and checks for a journal entry. It reports an operation in progress, reports unknown, or
 * falls back to IsEncrypted. IsEncrypted reads up to kPlainProbeBytes from the device start and
 * judges them with IsPlainStart.
 */
#include "volume/partition/partition_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/volumes/volume_names.h"
#include "volume/image_log.h"
#include "volume/partition/plain_probe.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"

namespace cv::volume {
namespace {

// IsSameVolumeGuid returns false for any name shorter than this, before parsing either GUID.
constexpr size_t kMinVolumeNameLength = 48;

// Only the three stored operations map to a state; any other value gives PARTST_UNKNOWN.
// GetDiskStatus handles operation 0 before it gets here.
PartitionState StateOf(uint32_t operation) {
    switch (operation) {
        case kPartitionEncrypt: return PARTST_ENCRYPTING;
        case kPartitionDecrypt: return PARTST_DECRYPTING;
        case kPartitionReencrypt: return PARTST_RECRYPTING;
        default: return PARTST_UNKNOWN;
    }
}

// Both errno values count as the user having no access to the device.
bool AccessDenied(int error) { return error == EACCES || error == EPERM; }

// The open serves two callers: they test errno after a failure, and IsEncrypted reads the device
// start through it. A failed open gives an invalid descriptor and leaves errno set for the caller.
UniqueFd OpenStart(const std::filesystem::path& device) {
    return UniqueFd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

}  // namespace

PartitionState IsEncrypted(const std::filesystem::path& device) {
    UniqueFd fd = OpenStart(device);
    // Only a permission failure gives NOACCESS. Any other open failure leaves an invalid
    // descriptor, so the read loop is skipped, done stays 0 and the result is PARTST_UNKNOWN.
    if (!fd.valid() && AccessDenied(errno)) {
        CV_LOG(ImageLogger(), "IsEncrypted('%s') returns PARTST_NOACCESS, err=%d\n", device.c_str(), errno);
        return PARTST_NOACCESS;
    }
    std::vector<uint8_t> start(kPlainProbeBytes);
    size_t done = 0;
    // Reads at a growing offset until the buffer is full, a read returns 0 (end of device) or an
    // error occurs. Short reads continue and EINTR is retried.
    while (fd.valid() && done < start.size()) {
        const ssize_t n = ::pread(fd.get(), start.data() + done, start.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // Fewer than 512 bytes cannot hold even the boot sector that LooksLikeBootSector needs.
    if (done < 512) {
        CV_LOG(ImageLogger(), "IsEncrypted('%s') returns PARTST_UNKNOWN, read %zu bytes, needed 512, err=%d\n",
               device.c_str(), done, errno);
        return PARTST_UNKNOWN;
    }
    // Drops the zero fill, so the probe sees only bytes actually read. A 64 KiB device is probed
    // as 65536 bytes, not as 512 KiB ending in zeros.
    start.resize(done);
    if (IsPlainStart(start)) {
        CV_LOG(ImageLogger(), "IsEncrypted('%s') returns PARTST_NORMAL\n", device.c_str());
        return PARTST_NORMAL;
    }
    // The logged bytes 0, 510 and 511 are the jump and signature bytes that LooksLikeBootSector
    // tests.
    CV_LOG(ImageLogger(),
           "IsEncrypted('%s') returns PARTST_ENCRYPTED, boot->bsJump[0]=%02x, boot=>bsSig2[0..1]=%02x,%02x\n",
           device.c_str(), start[0], start[510], start[511]);
    return PARTST_ENCRYPTED;
}

PartitionState GetDiskStatus(int folderFd, std::string_view volumeName, const std::filesystem::path& device,
                             uint64_t totalSectors, uint64_t& processed) {
    // Cleared first, so every early return reports a count of 0.
    processed = 0;
    CV_LOG(ImageLogger(), "GetDiskStatus('%.*s')\n", int(volumeName.size()), volumeName.data());
    // Partitions this large have no operation in place.
    if (totalSectors > kMaxPartitionSectors) return IsEncrypted(device);
    // Both the progress and journal names must be derivable from volumeName; if either is not, the
    // state is unknown.
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kProgressFileExtension);
    const std::optional<std::string> journal = PartitionStateFileName(volumeName, kJournalFileExtension);
    if (!name || !journal) return PARTST_UNKNOWN;
    // The journal's presence is taken before the record is judged, because both the missing-file
    // case and the zero-count cases depend on it.
    const ProgressFileRead read = ReadPartitionProgress(folderFd, *name, totalSectors);
    const bool journalled = StateEntryPresent(folderFd, *journal);
    // A progress file that exists but cannot be taken blocks everything. That covers unreadable
    // files, the wrong size, a foreign operation and a count past totalSectors.
    if (read.state == ProgressFileState::kUnknown) return PARTST_UNKNOWN;
    // With no progress file, a leftover journal cannot be judged, so the state is unknown; without
    // a journal the device start decides.
    if (read.state == ProgressFileState::kMissing) return journalled ? PARTST_UNKNOWN : IsEncrypted(device);
    const PartitionProgressFile& record = read.record;
    // Operation 0 is what FinishPartitionProgress writes before removing the file. Count 0 with no
    // journal means a finished operation, so the start is probed; any other combination is
    // unknown.
    if (record.Operation == kPartitionNoOperation) {
        return record.Processed == 0 && !journalled ? IsEncrypted(device) : PARTST_UNKNOWN;
    }
    // A recorded operation with count 0 and no journal has changed no sector yet, so the start
    // decides. With a journal, even count 0 reports the operation.
    if (record.Processed == 0 && !journalled) return IsEncrypted(device);
    processed = record.Processed;
    CV_LOG(ImageLogger(), "Processed sectors: %u, operation %u in progress\n", record.Processed, record.Operation);
    // For example, Processed 1000 with Operation 1161 sets processed to 1000 and returns
    // PARTST_DECRYPTING.
    return StateOf(record.Operation);
}

PartitionState GetDiskStatus(std::string_view volumeName, const std::filesystem::path& device, uint64_t totalSectors,
                             uint64_t& processed) {
    processed = 0;
    // A partition the user may not open is not the user's, whatever its files say.
    if (!OpenStart(device).valid() && AccessDenied(errno)) return PARTST_NOACCESS;
    UniqueFd folder;
    std::string why;
    const uint32_t opened = OpenPartitionStateFolder(folder, why);
    // No state folder means no operation was ever recorded, so the device start decides.
    if (opened == win32::kFileNotFound) return IsEncrypted(device);
    if (opened != win32::kSuccess) {
        CV_LOG(ImageLogger(), "GetDiskStatus: the partitions' state folder is refused: %s\n", why.c_str());
        return PARTST_UNKNOWN;
    }
    // folder stays open for the whole nested call and closes when this function returns.
    return GetDiskStatus(folder.get(), volumeName, device, totalSectors, processed);
}

// VolumeGuidOf must parse both names; a failure on either side gives false.
bool IsSameVolumeGuid(std::string_view a, std::string_view b) {
    if (a.size() < kMinVolumeNameLength || b.size() < kMinVolumeNameLength) return false;
    const std::optional<std::string> first = VolumeGuidOf(a), second = VolumeGuidOf(b);
    return first && second && *first == *second;
}

// Ids 1163 and 1164 are not PartitionOperation values and are never stored; they only name log
// entries.
const char* PartitionOperationName(uint32_t id) {
    switch (id) {
        case 1160: return "encrypt";
        case 1161: return "decrypt";
        case 1162: return "recrypt";
        case 1163: return "mount";
        case 1164: return "dismount";
        default: return "Unknown operation!!!";
    }
}

}  // namespace cv::volume
