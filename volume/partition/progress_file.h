#pragma once
// The partition's progress file, "{GUID}.bin" in the partitions' state
// folder (held open as a descriptor): created whole when an operation
// starts, its count rewritten in place and synced after every batch, and
// removed when the operation is done. The file exists only while an
// operation is unfinished.
#include <cstdint>
#include <string>

#include "volume/image_crypt.h"
#include "volume/partition/partition_progress.h"

namespace cv::volume {

enum class ProgressFileState {
    kMissing,  // no file: no operation in progress
    kValid,    // a well-formed record for this partition
    kUnknown,  // unreadable, the wrong size, a foreign operation or a count past the end
};

struct ProgressFileRead {
    ProgressFileState state = ProgressFileState::kMissing;
    PartitionProgressFile record{};
};

// The file's record, judged against a partition of `totalSectors` (logged
// when it cannot be taken).
ProgressFileRead ReadPartitionProgress(int folderFd, const std::string& name, uint64_t totalSectors);

// A new file holding exactly `record` (mode 0660), replacing any old one.
uint32_t CreatePartitionProgress(int folderFd, const std::string& name, const PartitionProgressFile& record);

// A new file for an operation about to start: count 0, the operation, and
// the digests of its key and, for a re-encryption, of the old key.
uint32_t SaveKeyDigests(int folderFd, const std::string& name, uint32_t operation, const ImageKeyMaterial& key,
                        const ImageKeyMaterial* oldKey);

// The count and operation rewritten in place and made durable.
uint32_t WritePartitionProgress(int folderFd, const std::string& name, uint32_t processed, uint32_t operation);

// The operation is complete: the count and operation zeroed and made
// durable (so a file whose removal does not last reads as no operation),
// then the file removed and the folder synced.
uint32_t FinishPartitionProgress(int folderFd, const std::string& name);

}  // namespace cv::volume
