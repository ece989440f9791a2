/*
 * Reads, creates, rewrites and removes a partition's progress record through the state-file
 * helpers. SaveKeyDigests builds a fresh record with count 0 and creates the file whole.
 * WritePartitionProgress then rewrites its first 8 bytes after each batch, and
 * FinishPartitionProgress zeroes them before removing the file. ReadPartitionProgress classifies
 * the file as missing, valid or unknown for GetDiskStatus.
 */
#include "volume/partition/progress_file.h"

#include <cstring>
#include <vector>

#include "platform/base/win32_errors.h"
#include "volume/headerfile/journal_place.h"
#include "volume/image_log.h"
#include "volume/partition/state_file_io.h"

namespace cv::volume {
namespace {

// CreateStateFileWhole also applies this mode with fchmod, so the process umask does not narrow
// it.
constexpr uint32_t kProgressFileMode = 0660;

}  // namespace

ProgressFileRead ReadPartitionProgress(int folderFd, const std::string& name, uint64_t totalSectors) {
    ProgressFileRead read;
    UniqueFd fd;
    // Only a missing file leaves read as kMissing, with a zeroed record; any other open failure is
    // unknown.
    const uint32_t opened = partition_files::OpenStateFile(folderFd, name, false, fd);
    if (opened == win32::kFileNotFound) {
        CV_LOG(ImageLogger(), "Assuming new partition operation: Partition crypt progress file <%s> not found\n",
               name.c_str());
        return read;
    }
    // From here on, every failure path returns kUnknown.
    read.state = ProgressFileState::kUnknown;
    if (opened != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Failed to read number of processed blocks: Cannot access file <%s>\n", name.c_str());
        return read;
    }
    std::vector<uint8_t> bytes;
    // The limit is the record size. A larger file is refused by ReadStateFile, and a shorter one
    // is read but then rejected, since ParsePartitionProgress needs exactly 48 bytes.
    const uint32_t error = partition_files::ReadStateFile(fd.get(), sizeof(PartitionProgressFile), bytes);
    const std::optional<PartitionProgressFile> record =
        error == win32::kSuccess ? ParsePartitionProgress(bytes, totalSectors) : std::nullopt;
    if (!record) {
        CV_LOG(ImageLogger(), "Failed to read number of processed blocks: file is either inaccessible or invalid\n");
        return read;
    }
    read.state = ProgressFileState::kValid;
    read.record = *record;
    return read;
}

uint32_t CreatePartitionProgress(int folderFd, const std::string& name, const PartitionProgressFile& record) {
    // The packed 48-byte struct is written as its own bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return partition_files::CreateStateFileWhole(folderFd, name, std::span(bytes, sizeof record), kProgressFileMode);
}

uint32_t SaveKeyDigests(int folderFd, const std::string& name, uint32_t operation, const ImageKeyMaterial& key,
                        const ImageKeyMaterial* oldKey) {
    // Value-initialised, so Processed starts at 0 and OldKeyDigest stays zero when oldKey is null.
    PartitionProgressFile record{};
    record.Operation = operation;
    // The operation is checked before any digest is computed. Any failure returns
    // kInvalidParameter and leaves the existing file untouched.
    if (!IsPartitionOperation(operation) || !PartitionKeyDigest(key, record.KeyDigest) ||
        (oldKey != nullptr && !PartitionKeyDigest(*oldKey, record.OldKeyDigest))) {
        CV_LOG(ImageLogger(), "Failed to save key\n");
        return win32::kInvalidParameter;
    }
    const uint32_t error = CreatePartitionProgress(folderFd, name, record);
    if (error != win32::kSuccess) CV_LOG(ImageLogger(), "Unable to save key: cannot access file <%s>\n", name.c_str());
    return error;
}

uint32_t WritePartitionProgress(int folderFd, const std::string& name, uint32_t processed, uint32_t operation) {
    UniqueFd fd;
    if (const uint32_t error = partition_files::OpenStateFile(folderFd, name, true, fd); error != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Failed to write number of processed blocks: Cannot access file <%s>\n", name.c_str());
        return error;
    }
    // Bytes 0 to 7 of the layout, count then operation; the digests at 8 to 47 are left as they
    // are.
    uint8_t head[8];
    std::memcpy(head, &processed, 4);
    std::memcpy(head + 4, &operation, 4);
    const uint32_t error = partition_files::RewriteInPlace(fd.get(), head, 0);
    if (error != win32::kSuccess) {
        CV_LOG(ImageLogger(),
               "Failed to write number of processed blocks: file is either inaccessible or invalid size\n");
    }
    return error;
}

uint32_t FinishPartitionProgress(int folderFd, const std::string& name) {
    // The record is zeroed and synced before the removal, so if the removal is lost in a crash the
    // file reads as operation 0, count 0. If zeroing fails, the file stays and the error is
    // returned.
    if (const uint32_t error = WritePartitionProgress(folderFd, name, 0, 0); error != win32::kSuccess) return error;
    CV_LOG(ImageLogger(), "Operation is complete, deleting file with number of processed blocks <%s>\n", name.c_str());
    return detail::RemoveEntry(folderFd, name);
}

}  // namespace cv::volume
