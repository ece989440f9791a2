/*
 * Transforms a batch of sectors in place so that a crash at any point can be recovered, using a
 * journal kept through a ChunkJournalStore. FolderJournalStore keeps that journal as one file in a
 * folder: a record written over the whole file, then amendments added at its tracked end. ChunkRun
 * must run Begin or BeginHashed first, which hashes the source sectors and makes the record
 * durable. Only then do TransformSectors, WriteTransformed and Amend accept work, and Finish
 * flushes the sectors and commits the new count. RecoverChunk reads a journal back and, if it
 * matches the current count and run, transforms each sector that still hashes to a journalled
 * source, then commits the same count Finish would.
 */
#include "volume/partition/chunk_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/memory/locked_memory.h"
#include "volume/headerfile/journal_place.h"
#include "volume/image_log.h"
#include "volume/partition/state_file_io.h"

namespace cv::volume {
namespace {

// Owner and group may read and write; fchmod applies it again after creation so that the process
// umask cannot narrow it.
constexpr uint32_t kJournalMode = 0660;
// Journals are read whole: a record of the largest batch and many amendments.
constexpr size_t kMaxJournalSize = 64 * 1024 * 1024;

// True when sectors [first, first+count) lie inside the batch, tested by subtraction so that no
// sum can overflow. For a batch of 100+8, first 104 with count 4 gives 4 <= 4 (true), and first
// 105 gives 5 > 4 (false).
bool InBatch(const ChunkBatch& batch, uint64_t first, uint32_t count) {
    return first >= batch.firstSector && count <= batch.count && first - batch.firstSector <= batch.count - count;
}

// A journal applies only to the run it came from: the batch must begin at the current count on its
// direction's side and carry the same operation, key digest and sector size; anything else is
// reported stale.
bool Matches(const ChunkBatch& batch, uint64_t count, uint32_t operation, const ChunkKeyDigest& keyDigest,
             uint32_t sectorSize) {
    return CountBefore(batch) == count && batch.operation == operation && batch.keyDigest == keyDigest &&
           batch.sectorSize == sectorSize;
}

// A cut batch is settled, and a batch's sources read, in pieces of about
// 1 MiB: a chunk of 16 MiB takes a few dozen transfers, not one read and one
// write per sector, and no buffer of its whole size.
uint32_t PieceSectors(uint32_t sectorSize) { return std::max<uint32_t>(1, (1u << 20) / sectorSize); }

// Result of SettlePiece: the first error met, which stops the piece, and the sectors transformed
// before it.
struct SettledPiece {
    uint32_t error = win32::kSuccess;
    uint32_t finished = 0;  // sectors found as sources and transformed
};

// Whether the sector still holds what the batch read before its change
// (its source, or a write journalled while the batch ran).
bool IsSource(const ChunkJournal& journal, uint32_t index, uint64_t number, std::span<const uint8_t> sector) {
    // An amendment counts only for its own sector number; the same hash listed for another sector
    // does not make this one a source.
    const SectorHash hash = HashSector(sector);
    return hash == journal.sourceHashes[index] ||
           std::any_of(journal.amendments.begin(), journal.amendments.end(),
                       [&](const ChunkAmendment& a) { return a.sector == number && a.hash == hash; });
}

// Reads `count` sectors from `first` and transforms and writes back each run
// of those still holding their sources; sectors already changed are left.
SettledPiece SettlePiece(SectorStore& sectors, SectorTransform& transform, const ChunkJournal& journal, uint64_t first,
                         uint32_t count, uint8_t* data) {
    SettledPiece settled;
    const uint32_t size = journal.batch.sectorSize;
    // The whole piece is read before any write, so every sector is judged on what was on storage,
    // not on what this pass wrote.
    if ((settled.error = sectors.ReadSectors(first, count, data)) != win32::kSuccess) return settled;
    // Index into the journal's per-sector source hashes; the caller keeps the piece inside the
    // batch, so the difference fits 32 bits.
    const auto offset = uint32_t(first - journal.batch.firstSector);
    std::vector<bool> source(count);
    for (uint32_t k = 0; k < count; ++k) {
        source[k] = IsSource(journal, offset + k, first + k, std::span(data + size_t(k) * size, size));
    }
    // Each maximal run of source sectors is transformed and written in one call. Flags 1,1,0,1
    // give runs [0,2) and [3,4), and sector 2 stays as read.
    for (uint32_t i = 0; i < count;) {
        if (!source[i]) {
            ++i;
            continue;
        }
        uint32_t end = i + 1;
        while (end < count && source[end]) ++end;
        uint8_t* run = data + size_t(i) * size;
        // A transform has no Win32 code of its own, so its failure is reported as a general
        // failure.
        if (!transform.Transform(journal.batch.direction, first + i, end - i, run)) {
            settled.error = win32::kGenFailure;
            return settled;
        }
        if ((settled.error = sectors.WriteSectors(first + i, end - i, run)) != win32::kSuccess) return settled;
        settled.finished += end - i;
        i = end;
    }
    return settled;
}

}  // namespace

// Replaces the journal with `record`: it opens the existing file or creates a new one, writes from
// offset 0, truncates to the record's length and syncs the data, so that Append continues at
// size_.
uint32_t FolderJournalStore::WriteRecord(std::span<const uint8_t> record) {
    bool created = false;
    if (!file_.valid()) {
        const uint32_t opened = partition_files::OpenStateFile(folder_, name_, true, file_, owners_);
        // Only a missing file leads to creation; any other open failure is returned unchanged.
        if (opened == win32::kFileNotFound) {
            // Without owners nothing is at the name; with them, anything
            // untrusted there must go first.
            const uint32_t cleared =
                owners_.empty() ? win32::kSuccess : detail::ClearUntrustedEntry(folder_, name_, owners_);
            if (cleared != win32::kSuccess) return cleared;
            // O_EXCL with O_NOFOLLOW makes creation fail rather than open whatever now sits at the
            // name, a symbolic link included.
            file_.Reset(
                ::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kJournalMode));
            if (!file_.valid() || ::fchmod(file_.get(), kJournalMode) != 0) return Win32ErrorFromErrno(errno);
            created = true;
        } else if (opened != win32::kSuccess) {
            return opened;
        }
    }
    // Written over the old journal, whose batch is finished: cut off, the
    // mix of both is torn, or the old journal whole is stale.
    if (uint32_t error = partition_files::WriteAllAt(file_.get(), record, 0); error != win32::kSuccess) return error;
    // The truncate drops the tail of a longer old journal; the data sync makes the record durable
    // before success is returned.
    if (::ftruncate(file_.get(), off_t(record.size())) != 0 || files::CurrentFileCalls().fdatasync(file_.get()) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    // Amendments are written from this offset onward.
    size_ = record.size();
    // A newly created name is durable only once its folder is synced; a file that already existed
    // needs no folder sync.
    return created ? detail::SyncFolder(folder_) : win32::kSuccess;
}

// Needs the handle left open by WriteRecord; the amendment goes at offset size_, so the tracked
// size must advance only on success.
uint32_t FolderJournalStore::Append(std::span<const uint8_t> amendment) {
    if (!file_.valid()) return win32::kInvalidHandle;
    if (const uint32_t error = partition_files::RewriteInPlace(file_.get(), amendment, size_);
        error != win32::kSuccess) {
        return error;
    }
    size_ += amendment.size();
    return win32::kSuccess;
}

// Opens the file afresh and never creates it, so a journal can be read even when no record was
// written through this store. The read is capped at kMaxJournalSize.
uint32_t FolderJournalStore::Read(std::vector<uint8_t>& out) {
    UniqueFd fd;
    if (const uint32_t error = partition_files::OpenStateFile(folder_, name_, false, fd, owners_);
        error != win32::kSuccess) {
        return error;
    }
    return partition_files::ReadStateFile(fd.get(), kMaxJournalSize, out);
}

// The handle is closed and the size forgotten first, so the next WriteRecord reopens the file.
// With owners, an entry that is not judged trusted is left in place and the call still succeeds.
uint32_t FolderJournalStore::Remove() {
    file_.Reset();
    size_ = 0;
    if (!owners_.empty() && detail::LookAtEntry(folder_, name_, owners_) != detail::EntryTrust::kTrusted) {
        return win32::kSuccess;
    }
    return detail::RemoveEntry(folder_, name_);
}

// Up, sectors below the count are in target form, so a finished batch moves the count to its end;
// down, to its first sector. A batch of 100+8 gives 108 going up and 100 going down.
uint64_t CountAfter(const ChunkBatch& batch) {
    return batch.direction == ChunkDirection::kUp ? batch.firstSector + batch.count : batch.firstSector;
}

// Where the count stands while the batch runs: 100 going up and 108 going down for that same
// batch.
uint64_t CountBefore(const ChunkBatch& batch) {
    return batch.direction == ChunkDirection::kUp ? batch.firstSector : batch.firstSector + batch.count;
}

// Checked before any record is written, so a journal never names sectors outside the store or of
// another size.
bool ChunkRun::Fits(const ChunkBatch& batch) const {
    return IsChunkBatch(batch) && batch.sectorSize == sectors_.SectorSize() &&
           batch.firstSector + batch.count <= sectors_.SectorCount();
}

// The buffer only grows, and a smaller request reuses it. The old buffer may hold sector
// plaintext, so it is wiped before a larger one replaces it.
uint8_t* ChunkRun::Buffer(size_t bytes) {
    if (bytes > bufferSize_) {
        if (buffer_) mem::SecureWipe(buffer_.get(), bufferSize_);
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
        bufferSize_ = bytes;
    }
    return buffer_.get();
}

// begun_ clears first, so a failed Begin leaves no earlier batch open to step 2.
uint32_t ChunkRun::Begin(const ChunkBatch& batch) {
    begun_ = false;
    if (!Fits(batch)) return win32::kInvalidParameter;
    // With 512-byte sectors a piece is 2048 sectors, so a batch of 32768 sectors takes 16 reads
    // into a 1 MiB buffer.
    const uint32_t pieceSectors = std::min(batch.count, PieceSectors(batch.sectorSize));
    uint8_t* piece = Buffer(size_t(pieceSectors) * batch.sectorSize);
    std::vector<SectorHash> hashes(batch.count);
    for (uint32_t done = 0; done < batch.count;) {
        const uint32_t n = std::min(batch.count - done, pieceSectors);
        const size_t bytes = size_t(n) * batch.sectorSize;
        const uint32_t error = sectors_.ReadSectors(batch.firstSector + done, n, piece);
        // Hashes are taken only after a good read; the wipe below runs on both paths before any
        // error returns.
        if (error == win32::kSuccess)
            HashSectors(std::span(piece, bytes), batch.sectorSize, std::span(hashes).subspan(done, n));
        // The sources are plaintext going up.
        mem::SecureWipe(piece, bytes);
        if (error != win32::kSuccess) return error;
        done += n;
    }
    return BeginHashed(batch, hashes);
}

uint32_t ChunkRun::BeginHashed(const ChunkBatch& batch, std::span<const SectorHash> sourceHashes) {
    begun_ = false;
    // Exactly one hash per sector, so the record covers the whole batch and nothing more.
    if (!Fits(batch) || sourceHashes.size() != batch.count) return win32::kInvalidParameter;
    const std::vector<uint8_t> record = EncodeChunkRecord(batch, sourceHashes);
    // An empty encoding means the record could not be built; it is reported as lack of memory.
    if (record.empty()) return win32::kNotEnoughMemory;
    // The batch becomes current only once its record is durable; after a failure begun_ stays
    // false.
    if (const uint32_t error = journal_.WriteRecord(record); error != win32::kSuccess) return error;
    batch_ = batch;
    // The record's trailing checksum is kept so that every amendment is encoded against it, which
    // ties each amendment to this record.
    std::copy(record.end() - kChunkChecksumSize, record.end(), checksum_.begin());
    begun_ = true;
    return win32::kSuccess;
}

// Read, transform and write back through the shared buffer; any subrange of the current batch may
// be done per call.
uint32_t ChunkRun::TransformSectors(SectorTransform& transform, uint64_t first, uint32_t count) {
    if (!begun_ || !InBatch(batch_, first, count)) return win32::kInvalidParameter;
    const size_t bytes = size_t(count) * batch_.sectorSize;
    uint8_t* sectors = Buffer(bytes);
    uint32_t error = sectors_.ReadSectors(first, count, sectors);
    if (error == win32::kSuccess) {
        error = transform.Transform(batch_.direction, first, count, sectors)
                    ? sectors_.WriteSectors(first, count, sectors)
                    : win32::kGenFailure;
    }
    // Plaintext on one side of the transform or the other.
    mem::SecureWipe(sectors, bytes);
    return error;
}

// The caller's bytes are written as given: nothing is transformed here and nothing is wiped.
uint32_t ChunkRun::WriteTransformed(uint64_t first, uint32_t count, const uint8_t* target) {
    if (!begun_ || !InBatch(batch_, first, count)) return win32::kInvalidParameter;
    return sectors_.WriteSectors(first, count, target);
}

// Exactly one whole sector inside the batch. The hash of its new content is appended, so recovery
// takes that content as a source too.
uint32_t ChunkRun::Amend(uint64_t sector, std::span<const uint8_t> content) {
    if (!begun_ || !InBatch(batch_, sector, 1) || content.size() != batch_.sectorSize) {
        return win32::kInvalidParameter;
    }
    return journal_.Append(EncodeChunkAmendment(checksum_, ChunkAmendment{sector, HashSector(content)}));
}

// begun_ clears before the flush, so after any failure the batch must begin again. The count is
// committed only after the sectors reach storage.
uint32_t ChunkRun::Finish(ChunkCounter& counter) {
    if (!begun_) return win32::kInvalidParameter;
    begun_ = false;
    if (const uint32_t error = sectors_.Flush(); error != win32::kSuccess) return error;
    return counter.Commit(CountAfter(batch_));
}

// The whole batch goes in one TransformSectors call, and the first failing step's error is
// returned. The journal is not removed here.
uint32_t RunChunk(SectorStore& sectors, SectorTransform& transform, ChunkJournalStore& journal, ChunkCounter& counter,
                  const ChunkBatch& batch) {
    ChunkRun run(sectors, journal);
    uint32_t error = run.Begin(batch);
    if (error == win32::kSuccess) error = run.TransformSectors(transform, batch.firstSector, batch.count);
    return error == win32::kSuccess ? run.Finish(counter) : error;
}

// Applies a journal only if it matches this count and run. No journal file leaves the default
// result, kNoJournal, and only kApplied moves the count.
ChunkRecovery RecoverChunk(SectorStore& sectors, SectorTransform& transform, ChunkJournalStore& journal,
                           ChunkCounter& counter, uint64_t count, uint32_t operation, const ChunkKeyDigest& keyDigest) {
    ChunkRecovery recovery;
    recovery.count = count;
    std::vector<uint8_t> bytes;
    const uint32_t read = journal.Read(bytes);
    if (read == win32::kFileNotFound) return recovery;
    if (read != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Chunk journal cannot be read: %u\n", read);
        return {ChunkRecoveryOutcome::kFailed, count, read, 0};
    }
    const ChunkJournalParse parse = ParseChunkJournal(bytes);
    // The record is written before any sector, so a torn record means its batch changed nothing.
    if (parse.status == ChunkJournalStatus::kTorn) {
        CV_LOG(ImageLogger(), "Chunk journal is torn: its batch wrote nothing\n");
        return {ChunkRecoveryOutcome::kTorn, count, 0, 0};
    }
    if (parse.status == ChunkJournalStatus::kDamaged) {
        CV_LOG(ImageLogger(), "Chunk journal is damaged\n");
        return {ChunkRecoveryOutcome::kFailed, count, win32::kFileCorrupt, 0};
    }
    const ChunkJournal& found = parse.journal;
    const ChunkBatch& batch = found.batch;
    if (!Matches(batch, count, operation, keyDigest, sectors.SectorSize())) {
        CV_LOG(ImageLogger(), "Chunk journal of sectors %llu+%u, operation %u is stale at count %llu\n",
               static_cast<unsigned long long>(batch.firstSector), batch.count, batch.operation,
               static_cast<unsigned long long>(count));
        return {ChunkRecoveryOutcome::kStale, count, 0, 0};
    }
    // A matching record could still name sectors past the store's end; it is refused before any
    // read.
    if (batch.firstSector + batch.count > sectors.SectorCount()) {
        return {ChunkRecoveryOutcome::kFailed, count, win32::kInvalidData, 0};
    }
    // Sized like Begin's buffer: the smaller of the batch and one piece.
    std::vector<uint8_t> piece(size_t(std::min(batch.count, PieceSectors(batch.sectorSize))) * batch.sectorSize);
    uint32_t finished = 0;
    for (uint32_t done = 0; done < batch.count;) {
        // The buffer's capacity in sectors, or the remainder for the last piece.
        const uint32_t n = std::min<uint32_t>(batch.count - done, uint32_t(piece.size() / batch.sectorSize));
        const SettledPiece settled = SettlePiece(sectors, transform, found, batch.firstSector + done, n, piece.data());
        if (settled.error != win32::kSuccess) {
            mem::SecureWipe(piece.data(), piece.size());
            return {ChunkRecoveryOutcome::kFailed, count, settled.error, 0};
        }
        finished += settled.finished;
        done += n;
    }
    // Plaintext on one side of the transform or the other.
    mem::SecureWipe(piece.data(), piece.size());
    // Same order as Finish: sectors flushed first, then the count committed.
    uint32_t error = sectors.Flush();
    if (error == win32::kSuccess) error = counter.Commit(CountAfter(batch));
    if (error != win32::kSuccess) return {ChunkRecoveryOutcome::kFailed, count, error, 0};
    CV_LOG(ImageLogger(), "Chunk journal applied: %u of %u sectors finished\n", finished, batch.count);
    // The new count is returned; finished may fall short of batch.count when sectors were already
    // written before the cut.
    return {ChunkRecoveryOutcome::kApplied, CountAfter(batch), 0, finished};
}

}  // namespace cv::volume
