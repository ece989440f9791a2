/*
 * Converts a saved label record to the label file's bytes and back, and reads and writes that file
 * in the partitions' state folder. Writing maps the volume name to a state file name, builds the
 * bytes with SavedVolumeLabelBytes and hands them to CreateStateFileWhole. Reading opens the file
 * with OpenStateFile, reads at most one letter byte plus kSavedLabelMax label bytes, and keeps the
 * result only if ParseSavedVolumeLabel accepts it. The caller's record is therefore assigned only
 * on success. A volume name with no state file name is refused before the folder is touched.
 */
#include "volume/partition/volume_label.h"

#include <algorithm>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/mount_point.h"
#include "volume/partition/state_file_io.h"
#include "volume/partition/state_folder.h"

namespace cv::volume {
namespace {

constexpr uint32_t kLabelFileMode = 0660;

// Only C0 controls and DEL count as control bytes, so bytes of 0x80 and above pass and UTF-8
// labels are kept as they are.
bool IsControl(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// UTF-8 continuation bytes have the form 10xxxxxx; a cut may never land just before one.
bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<SavedVolumeLabel> ParseSavedVolumeLabel(std::span<const uint8_t> bytes) {
    // One letter byte plus up to kSavedLabelMax label bytes; an empty file has no letter byte at
    // all.
    if (bytes.empty() || bytes.size() > 1 + kSavedLabelMax) return std::nullopt;
    const uint8_t letter = bytes[0];
    const bool driveLetter = letter >= kFirstLetterCode && letter < kFirstLetterCode + kLetterSlots;
    if (!driveLetter && letter != kNoDriveLetter) return std::nullopt;
    const std::span<const uint8_t> label = bytes.subspan(1);
    if (std::any_of(label.begin(), label.end(), IsControl)) return std::nullopt;
    SavedVolumeLabel saved;
    // The index counts from the first letter code, so, as the tests expect, 'C' gives 0 and 'E'
    // gives 2, and the no-letter byte gives -1.
    saved.driveIndex = driveLetter ? letter - kFirstLetterCode : -1;
    saved.label.assign(label.begin(), label.end());
    return saved;
}

std::vector<uint8_t> SavedVolumeLabelBytes(const SavedVolumeLabel& saved) {
    const bool driveLetter = saved.driveIndex >= 0 && saved.driveIndex < kLetterSlots;
    std::vector<uint8_t> bytes{uint8_t(driveLetter ? SlotLetterCode(saved.driveIndex) : kNoDriveLetter)};
    for (const char c : saved.label) {
        if (!IsControl(uint8_t(c))) bytes.push_back(uint8_t(c));
    }
    // For a label of 62 'x' and one two-byte character there are 65 bytes: end starts at 64,
    // bytes[64] is the trailing continuation byte, end drops to 63, and the resize keeps the
    // letter and the 62 'x', dropping the character whole.
    if (bytes.size() > 1 + kSavedLabelMax) {
        size_t end = 1 + kSavedLabelMax;
        while (end > 1 && IsContinuation(bytes[end])) --end;  // never half a character
        bytes.resize(end);
    }
    return bytes;
}

uint32_t WriteSavedVolumeLabel(int folderFd, std::string_view volumeName, const SavedVolumeLabel& saved) {
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kLabelFileExtension);
    if (!name) return win32::kInvalidParameter;
    const std::vector<uint8_t> bytes = SavedVolumeLabelBytes(saved);
    return partition_files::CreateStateFileWhole(folderFd, *name, bytes, kLabelFileMode);
}

uint32_t ReadSavedVolumeLabel(int folderFd, std::string_view volumeName, SavedVolumeLabel& out) {
    const std::optional<std::string> name = PartitionStateFileName(volumeName, kLabelFileExtension);
    if (!name) return win32::kInvalidParameter;
    UniqueFd fd;
    if (const uint32_t error = partition_files::OpenStateFile(folderFd, *name, false, fd); error != win32::kSuccess) {
        return error;
    }
    std::vector<uint8_t> bytes;
    if (const uint32_t error = partition_files::ReadStateFile(fd.get(), 1 + kSavedLabelMax, bytes);
        error != win32::kSuccess) {
        return error;
    }
    std::optional<SavedVolumeLabel> saved = ParseSavedVolumeLabel(bytes);
    if (!saved) return win32::kInvalidData;
    out = std::move(*saved);
    return win32::kSuccess;
}

}  // namespace cv::volume
