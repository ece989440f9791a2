#pragma once
// Batches of sectors transformed in place, safe against a crash at any
// point. Per batch, in this order:
//   1. the journal (chunk_journal.h) of the batch's source sectors, synced;
//   2. the sectors transformed and written (in steps, if the caller likes);
//   3. the sectors synced;
//   4. the count advanced past the batch, synced.
// A rewrite of a sector's source form while its batch runs is journalled
// (an amendment, synced) before it is written. Recovery, before anything
// else touches the sectors, finishes the batch of a journal that starts
// (going down: ends) at the count: the sectors that still hash to a source
// value journalled for them are transformed, the others already are. Whole
// sectors are assumed to be written whole or not at all.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "volume/partition/chunk_journal.h"
#include "volume/partition/sector_store.h"

namespace cv::volume {

// Turns sectors from their source form into their target form (up), or
// back (down), in place; sector numbers are those of the store.
class SectorTransform {
public:
    virtual ~SectorTransform() = default;
    virtual bool Transform(ChunkDirection direction, uint64_t firstSector, uint32_t count, uint8_t* sectors) = 0;
};

// Where the journal lives. Results are Win32 errors.
class ChunkJournalStore {
public:
    virtual ~ChunkJournalStore() = default;
    // The whole journal replaced by `record`, on stable storage.
    virtual uint32_t WriteRecord(std::span<const uint8_t> record) = 0;
    // One amendment appended, on stable storage.
    virtual uint32_t Append(std::span<const uint8_t> amendment) = 0;
    // The journal's bytes; 2 when there is none.
    virtual uint32_t Read(std::vector<uint8_t>& out) = 0;
    // No journal any more (none is no failure).
    virtual uint32_t Remove() = 0;
};

// The count of sectors in target form (up: below it; down: from it on),
// made durable.
class ChunkCounter {
public:
    virtual ~ChunkCounter() = default;
    virtual uint32_t Commit(uint64_t count) = 0;
};

// A journal kept as a file of a folder held open as a descriptor (mode 0660,
// never through a link): the partitions' "{GUID}.jnl" in root's own folder,
// an image re-encryption's beside the image. In a folder others may write,
// `owners` names the users whose regular file alone is the journal: anything
// else at the name reads as no journal, is never removed, and is removed
// before the journal is created where the caller may (80, file exists, where
// it stays). Without owners any regular file there is.
class FolderJournalStore final : public ChunkJournalStore {
public:
    FolderJournalStore(int folderFd, std::string name, std::vector<uid_t> owners = {})
        : folder_(folderFd), name_(std::move(name)), owners_(std::move(owners)) {}
    uint32_t WriteRecord(std::span<const uint8_t> record) override;
    uint32_t Append(std::span<const uint8_t> amendment) override;
    uint32_t Read(std::vector<uint8_t>& out) override;
    uint32_t Remove() override;

private:
    int folder_;
    std::string name_;
    std::vector<uid_t> owners_;
    UniqueFd file_;
    uint64_t size_ = 0;  // of the journal written through file_
};

// One batch in progress.
class ChunkRun {
public:
    ChunkRun(SectorStore& sectors, ChunkJournalStore& journal) : sectors_(sectors), journal_(journal) {}

    // Step 1: reads the batch's sectors, journals their hashes. The batch's
    // sector size must be the store's and its sectors inside it.
    uint32_t Begin(const ChunkBatch& batch);
    // Step 1 for a caller that read and hashed the source sectors itself
    // (one hash per sector of the batch, in order).
    uint32_t BeginHashed(const ChunkBatch& batch, std::span<const SectorHash> sourceHashes);
    // Step 2 for `count` sectors from `first` (inside the batch).
    uint32_t TransformSectors(SectorTransform& transform, uint64_t first, uint32_t count);
    // Step 2 for sectors the caller transformed already: `target` holds
    // their target form.
    uint32_t WriteTransformed(uint64_t first, uint32_t count, const uint8_t* target);
    // A new source form of `sector` (inside the batch) is about to be
    // written: journalled first.
    uint32_t Amend(uint64_t sector, std::span<const uint8_t> content);
    // Steps 3 and 4: the count that follows the batch.
    uint32_t Finish(ChunkCounter& counter);

    const ChunkBatch& batch() const { return batch_; }

private:
    // A valid batch of the store's sector size, inside the store.
    bool Fits(const ChunkBatch& batch) const;
    // Room for `bytes`, kept from call to call: a run of many batches maps
    // and faults in no new memory per step.
    uint8_t* Buffer(size_t bytes);

    SectorStore& sectors_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferSize_ = 0;
    ChunkJournalStore& journal_;
    ChunkBatch batch_;
    ChunkChecksum checksum_{};
    bool begun_ = false;
};

// The count after a batch: up, its end; down, its first sector.
uint64_t CountAfter(const ChunkBatch& batch);
// The count before it: up, its first sector; down, its end.
uint64_t CountBefore(const ChunkBatch& batch);

// A whole batch, steps 1 to 4.
uint32_t RunChunk(SectorStore& sectors, SectorTransform& transform, ChunkJournalStore& journal, ChunkCounter& counter,
                  const ChunkBatch& batch);

enum class ChunkRecoveryOutcome {
    kNoJournal,  // nothing to do
    kStale,      // a journal of another range, operation, key or sector size: left alone
    kTorn,       // a torn record: its batch wrote nothing
    kApplied,    // the batch was finished and the count advanced
    kFailed,     // the journal is damaged, or a read, write or sync failed: nothing can be trusted
};

struct ChunkRecovery {
    ChunkRecoveryOutcome outcome = ChunkRecoveryOutcome::kNoJournal;
    uint64_t count = 0;     // the count now
    uint32_t error = 0;     // kFailed: a Win32 error
    uint32_t finished = 0;  // kApplied: sectors transformed by the recovery
};

// Recovery of the batch a crash may have cut, for a run at `count` of this
// operation and key; only kApplied changes anything.
ChunkRecovery RecoverChunk(SectorStore& sectors, SectorTransform& transform, ChunkJournalStore& journal,
                           ChunkCounter& counter, uint64_t count, uint32_t operation, const ChunkKeyDigest& keyDigest);

}  // namespace cv::volume
