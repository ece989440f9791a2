#pragma once
// What a partition's progress file and chunk journal, in the partitions'
// state folder, mean for its mount: the fence below which a fresh encryption
// handed over by the management program has encrypted the sectors. A batch
// a crash cut off is finished first, through the disk, by the journal's
// recovery. A file the service cannot take at its word refuses the mount: a
// mount cannot tell which sectors are encrypted then, and its writes would
// mix the two forms.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/unique_fd.h"
#include "volume/image_crypt.h"
#include "volume/partition/chunk_run.h"

// Where a partition's encryption in place keeps its state: the state folder
// held open, the progress file's and the journal's names, the key digest.
struct PartitionStateFiles {
    cv::UniqueFd folder;
    std::string progressName;
    std::string journalName;
    cv::volume::ChunkKeyDigest keyDigest{};
};

struct PartitionFence {
    bool refused = false;
    uint32_t fence = 0xFFFFFFFF;  // kNoFence: the whole partition is encrypted
    std::string why;              // refused: for the log
    PartitionStateFiles files;    // a fence: where the encryption goes on
};

// The fence of the partition `volumeName` of `totalSectors` mounted with
// `key`: no fence without an operation in place (and for partitions of 2^32 - 1
// sectors or more, which have none); the count of a fresh encryption whose
// key digest is that of `key`, after its journal's recovery through
// `sectors` and `transform` (the disk's; null sectors for a read-only mount,
// where a journal refuses the mount). Refused: a state folder or file that
// cannot be read or taken, a journal without an encryption of this key or
// whose recovery fails, another key's encryption, a decryption or
// re-encryption in progress.
PartitionFence ReadProcessedBlocks(const std::string& volumeName, uint64_t totalSectors, const ImageKeyMaterial& key,
                                   cv::volume::SectorStore* sectors, cv::volume::SectorTransform& transform);

// The path of the partition's progress file, for the log and the disk mutex's
// name; empty for a name no file can be named after.
std::string StatusFilePath(const std::string& volumeName);
