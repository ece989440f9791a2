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
    bool journalled = false;      // a cut batch's journal waits for RecoverCutBatch; `fence` is the count before it
    PartitionStateFiles files;    // a fence: where the encryption goes on
};

// The fence of the partition `volumeName` of `totalSectors` mounted with
// `key`, read without changing anything: no fence without an operation in
// place (and for partitions of 2^32 - 1 sectors or more, which have none);
// the count of a fresh encryption whose key digest is that of `key`, which
// a journal beside it may yet advance. Refused: a state folder or file that
// cannot be read or taken, a journal without an encryption of this key,
// another key's encryption, a decryption or re-encryption in progress.
PartitionFence ReadProcessedBlocks(const std::string& volumeName, uint64_t totalSectors, const ImageKeyMaterial& key);

// A fence read with a journal after the recovery of its batch through
// `sectors` and `transform` (the disk's): the count after it. Refused for a
// read-only mount (null `sectors`) and for a recovery that fails. Any other
// fence comes back as it is.
PartitionFence RecoverCutBatch(PartitionFence found, cv::volume::SectorStore* sectors,
                               cv::volume::SectorTransform& transform);

// The path of the partition's progress file, for the log and the disk mutex's
// name; empty for a name no file can be named after.
std::string StatusFilePath(const std::string& volumeName);
