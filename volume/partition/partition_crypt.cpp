/*
 * Encrypts, decrypts or re-encrypts a partition in place, chunk by chunk, in a way that can be
 * resumed after a cut. RunPartitionCrypt drives a PartitionCryptJob through three stages. Prepare
 * reads the geometry, the progress file and the keys over a shared handle, then locks and opens
 * the volume exclusively, recovers a chunk a cut left unfinished and saves key digests for a fresh
 * run. Run pipelines reading, ciphering and journalled writing of chunks. Close always runs last
 * and unlocks the volume. count_ is the committed sector count. A turn-back runs a recorded
 * encryption or decryption in reverse, from that count down to 0.
 */
#include "volume/partition/partition_crypt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/win32_errors.h"
#include "volume/image_log.h"
#include "volume/partition/chunk_run.h"
#include "volume/partition/background_read.h"
#include "volume/partition/key_probe.h"
#include "volume/partition/partition_cipher.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/plain_probe.h"
#include "volume/partition/progress_counter.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"
#include "volume/partition/volume_sectors.h"

namespace cv::volume {
namespace {

// keys_ holds two ImageKeyMaterial slots, allocated by the constructor: index 0 is the key, index
// 1 the old key of a re-encryption.
ImageKeyMaterial& KeyAt(mem::LockedBuffer& keys, size_t index) {
    return reinterpret_cast<ImageKeyMaterial*>(keys.data())[index];
}

// The progress file's count, with the steps around it reported: the chunk
// run syncs the device just before it commits.
class SteppingCounter final : public ChunkCounter {
public:
    SteppingCounter(int folder, const std::string& name, uint32_t operation) : inner_(folder, name, operation) {}
    // A failed commit reports no count step and hands its error on unchanged.
    uint32_t Commit(uint64_t count) override {
        PartitionCryptSeam::Reach(PartitionCryptStep::kDeviceSynced);
        const uint32_t error = inner_.Commit(count);
        if (error == win32::kSuccess) PartitionCryptSeam::Reach(PartitionCryptStep::kCountWritten);
        return error;
    }

private:
    ProgressFileCounter inner_;
};

// A chunk's sectors and their source hashes, wiped when released: the
// sectors may be plaintext. Not page-locked: three chunks pass a user's
// default locked-memory limit many times (docs/partitions.md).
struct ChunkBuffer {
    // One hash per sector: for example, 2048 sectors of 512 bytes make a 1 MiB sector buffer and
    // 2048 hashes.
    ChunkBuffer(uint32_t capacity, uint32_t sectorSize) : sectors(size_t(capacity) * sectorSize), hashes(capacity) {}
    ~ChunkBuffer() { mem::SecureWipe(sectors.data(), sectors.size()); }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    std::vector<uint8_t> sectors;
    std::vector<SectorHash> hashes;
};

}  // namespace

// Only a real operation can continue; encrypt and decrypt can turn each other back. Anything else
// is refused: for example, a requested re-encryption over a recorded encryption, or a request for
// no operation over a record of none.
PartitionRunMode PartitionCompatibility(uint32_t requested, uint32_t recorded) {
    if (requested == recorded && IsPartitionOperation(requested)) return PartitionRunMode::kContinue;
    const bool pair = (requested == kPartitionEncrypt && recorded == kPartitionDecrypt) ||
                      (requested == kPartitionDecrypt && recorded == kPartitionEncrypt);
    return pair ? PartitionRunMode::kTurnBack : PartitionRunMode::kRefused;
}

// The hand-over stops at the smallest of the fixed sector cap, the byte cap counted in sectors,
// and the volume itself; a zero sector size gives 0 rather than dividing.
uint32_t HandOverSectors(uint32_t sectorSize, uint64_t totalSectors) {
    if (sectorSize == 0) return 0;
    return uint32_t(std::min<uint64_t>({kHandOverSectors, kHandOverBytes / sectorSize, totalSectors}));
}

// No error and a stop show no message; a state-file failure and a write failure share one text.
const char* PartitionCryptErrorText(PartitionCryptError error) {
    switch (error) {
        case PartitionCryptError::kNone:
        case PartitionCryptError::kStopped: return "";
        case PartitionCryptError::kOpenFailed: return "STR_PART_OPENDISK";
        case PartitionCryptError::kBusy: return "STR_PART_LOCKDISK";
        case PartitionCryptError::kTooLarge: return "STR_PART_TOOLARGE";
        case PartitionCryptError::kWrongKey: return "STR_PART_INVKEY";
        case PartitionCryptError::kIncompatible: return "STR_PART_INCOMPATIBLE";
        case PartitionCryptError::kNotPlain: return "STR_PART_NOTPLAIN";
        case PartitionCryptError::kNoMemory: return "STR_NO_MEMORY";
        case PartitionCryptError::kStateFailed:
        case PartitionCryptError::kWriteFailed: return "STR_PART_WRITE_FAILED";
    }
    return "";
}

PartitionCryptJob::PartitionCryptJob() : keys_(2 * sizeof(ImageKeyMaterial)) {}

PartitionCryptJob::~PartitionCryptJob() { Close(); }

// A turn-back's whole work is the count it started from. A hand-over's is only the hand-over
// sectors, not the volume.
uint64_t PartitionCryptJob::workTotal() const {
    if (turningBack_) return turnBackFrom_;
    return handingOver_ ? HandOverSectors(geometry_.sectorSize, geometry_.totalSectors) : geometry_.totalSectors;
}

// A turn-back counts down: with turnBackFrom_ 1000 and count_ 400, 600 of 1000 are done.
uint64_t PartitionCryptJob::workDone() const { return turningBack_ ? turnBackFrom_ - count_ : count_; }

// True when a journal shows a chunk that may have changed sectors: a damaged journal always, and a
// whole one only if its batch starts at this count for this operation. A journal that cannot be
// read, or a torn one, counts as none.
bool PartitionCryptJob::JournalPending(uint64_t count, uint32_t operation) {
    std::vector<uint8_t> bytes;
    if (FolderJournalStore(folder_, journalName_).Read(bytes) != win32::kSuccess) return false;
    const ChunkJournalParse parse = ParseChunkJournal(bytes);
    return parse.status != ChunkJournalStatus::kTorn &&
           (parse.status == ChunkJournalStatus::kDamaged ||
            (CountBefore(parse.journal.batch) == count && parse.journal.batch.operation == operation));
}

// Fills folder_, the state file names, count_, recorded_, operation_, turningBack_, handingOver_
// and keyDigest_ from the request and the progress file; nothing on the volume is touched.
PartitionCryptError PartitionCryptJob::ReadState(const PartitionCryptRequest& request) {
    folder_ = request.stateFolder;
    if (folder_ < 0) {
        std::string why;
        if (OpenPartitionStateFolder(ownFolder_, why) != win32::kSuccess) {
            CV_LOG(ImageLogger(), "Cannot crypt partition: partition state folder: %s\n", why.c_str());
            // A user outside the folder's group may not even open it.
            return MayWriteStateFiles(-1, {}) ? PartitionCryptError::kStateFailed : PartitionCryptError::kOpenFailed;
        }
        folder_ = ownFolder_.get();
    }
    const auto progress = PartitionStateFileName(request.volumeName, kProgressFileExtension);
    const auto journal = PartitionStateFileName(request.volumeName, kJournalFileExtension);
    // Without both state file names the partition cannot be tracked, so the run stops here.
    if (!progress || !journal) return PartitionCryptError::kOpenFailed;
    progressName_ = *progress;
    journalName_ = *journal;
    // Checked before the lock: a run that cannot save its count would take
    // the file systems offline only to fail.
    if (!MayWriteStateFiles(folder_, progressName_) || !MayWriteStateFiles(folder_, journalName_)) {
        CV_LOG(ImageLogger(), "Cannot crypt partition: the partition's state files may not be written\n");
        return PartitionCryptError::kOpenFailed;
    }

    CV_LOG(ImageLogger(), "Reading previous operation status...\n");
    // The record is checked against the volume's size, and a state that cannot be told fails the
    // run instead of being taken as fresh.
    const ProgressFileRead read = ReadPartitionProgress(folder_, progressName_, geometry_.totalSectors);
    if (read.state == ProgressFileState::kUnknown) return PartitionCryptError::kStateFailed;
    const PartitionProgressFile& record = read.record;
    count_ = record.Processed;
    if (record.Operation == kPartitionNoOperation && count_ != 0) {
        CV_LOG(ImageLogger(), "Cannot crypt partition: a count of 0x%08llX without an operation\n",
               static_cast<unsigned long long>(count_));
        return PartitionCryptError::kStateFailed;
    }
    // An operation is recorded once a chunk may have changed sectors: a
    // count, or a journal of the first chunk.
    recorded_ = read.state == ProgressFileState::kValid && IsPartitionOperation(record.Operation) &&
                (count_ > 0 || JournalPending(0, record.Operation));
    CV_LOG(ImageLogger(), "Previously paused operation is %u, with 0x%08llX of sectors done\n",
           recorded_ ? record.Operation : 0u, static_cast<unsigned long long>(count_));
    requested_ = request.operation;
    // Nothing recorded means a fresh start: any stale count is dropped, and only a background
    // encryption hands over.
    if (!recorded_) {
        count_ = 0;
        operation_ = request.operation;
        handingOver_ = request.background && operation_ == kPartitionEncrypt;
        return PartitionCryptError::kNone;
    }
    const PartitionRunMode mode = PartitionCompatibility(request.operation, record.Operation);
    if (mode == PartitionRunMode::kRefused) {
        CV_LOG(ImageLogger(), "Cannot crypt partition: Paused operation %u is incompatible with requested %u\n",
               record.Operation, request.operation);
        return PartitionCryptError::kIncompatible;
    }
    // The recorded operation stays in charge even on a turn-back. For example, an encryption
    // recorded at 5000 with decryption requested keeps operation_ as encrypt, and chunks run down
    // from 5000 with the direction reversed.
    operation_ = record.Operation;
    turningBack_ = mode == PartitionRunMode::kTurnBack;
    // The recorded digest goes into each journal batch and into recovery, so every chunk is tied
    // to the key the sectors were written with.
    std::memcpy(keyDigest_, record.KeyDigest, sizeof keyDigest_);
    if (request.background) CV_LOG(ImageLogger(), "Background encryption is only for a fresh start: ignored\n");
    return PartitionCryptError::kNone;
}

// The key materials are first made with scramble flags 0. The flags are then settled in one of
// three ways: from the recorded digests, by probing the data for a decryption or re-encryption, or
// left at 0 for a fresh encryption, whose data is still plain.
PartitionCryptError PartitionCryptJob::CheckKeys(const PartitionCryptRequest& request, const files::File& volume) {
    const bool reencrypt = operation_ == kPartitionReencrypt;
    // A missing key, or a missing old key when re-encrypting, is reported as a wrong key.
    if (request.key == nullptr || (reencrypt && request.oldKey == nullptr)) return PartitionCryptError::kWrongKey;
    PacketKeyMaterial(*request.key, geometry_.sectorSize, 0, KeyAt(keys_, 0));
    if (reencrypt) PacketKeyMaterial(*request.oldKey, geometry_.sectorSize, 0, KeyAt(keys_, 1));
    ImageKeyMaterial* old = reencrypt ? &KeyAt(keys_, 1) : nullptr;
    if (recorded_) {
        // The digests tell the scramble flags the sectors were written with:
        // recovery, the rest of the run and a turn-back all cipher with them.
        ProgressFileRead read = ReadPartitionProgress(folder_, progressName_, geometry_.totalSectors);
        // A progress file that is no longer valid at this point has no digests to match, so it
        // also fails as a wrong key.
        const std::optional<uint32_t> flags =
            read.state == ProgressFileState::kValid ? MatchKeyDigests(read.record, KeyAt(keys_, 0), old) : std::nullopt;
        if (!flags) {
            CV_LOG(ImageLogger(), "Invalid partition key supplied (key check failed)\n");
            return PartitionCryptError::kWrongKey;
        }
        scrambleFlags_ = *flags;
        return PartitionCryptError::kNone;
    }
    if (operation_ != kPartitionEncrypt) {
        // The data is under the key (decrypting) or the old key
        // (re-encrypting): its start must decrypt to a plain one, with the
        // scrambler or without.
        ImageKeyMaterial& current = reencrypt ? *old : KeyAt(keys_, 0);
        switch (ProbeKeyScrambleFlags(volume, geometry_, current)) {
            case KeyProbe::kFits: scrambleFlags_ = current.ScrambleFlags; break;
            case KeyProbe::kUnreadable: return PartitionCryptError::kOpenFailed;
            case KeyProbe::kNoMemory: return PartitionCryptError::kNoMemory;
            case KeyProbe::kWrongKey:
                CV_LOG(ImageLogger(), "Invalid partition key supplied (bootsector check failed)\n");
                return PartitionCryptError::kWrongKey;
        }
    }
    // After the probe: a digest tells its key's scramble flags, and the
    // journal's must be the one the progress file keeps.
    uint8_t oldDigest[kKeyDigestSize];
    // Failing to make either digest is reported as a wrong key.
    if (!PartitionKeyDigest(KeyAt(keys_, 0), keyDigest_) || (old != nullptr && !PartitionKeyDigest(*old, oldDigest))) {
        return PartitionCryptError::kWrongKey;
    }
    return PartitionCryptError::kNone;
}

// contexts_ records that both contexts exist, so DestroyContexts never destroys ones that were not
// made.
bool PartitionCryptJob::MakeContexts() {
    if (Image_CreatePartitionCryptContext(&KeyAt(keys_, 0), &keyContext_) != 0) return false;
    if (operation_ == kPartitionReencrypt && Image_CreatePartitionCryptContext(&KeyAt(keys_, 1), &oldContext_) != 0) {
        Image_DestroyCryptContext(&keyContext_);
        return false;
    }
    contexts_ = true;
    return true;
}

// Repeated calls do nothing after the first, and operation_ must still be the one MakeContexts
// saw.
void PartitionCryptJob::DestroyContexts() {
    if (!contexts_) return;
    Image_DestroyCryptContext(&keyContext_);
    if (operation_ == kPartitionReencrypt) Image_DestroyCryptContext(&oldContext_);
    contexts_ = false;
}

// The lock is optional: with no lock object, locked_ stays false and Close does not unlock. A lock
// refused for access reads as an open failure, and otherwise as a busy volume.
PartitionCryptError PartitionCryptJob::OpenForRun(const PartitionCryptRequest& request) {
    CV_LOG(ImageLogger(), "Locking volume...\n");
    lock_ = request.lock;
    if (lock_ != nullptr && !lock_->Lock()) {
        CV_LOG(ImageLogger(), "Cannot crypt partition: Failed to lock volume\n");
        return lock_->AccessDenied() ? PartitionCryptError::kOpenFailed : PartitionCryptError::kBusy;
    }
    locked_ = lock_ != nullptr;
    // A busy volume or a sharing violation means someone else holds the volume; any other failure
    // is an open failure.
    const uint32_t opened = files::File::OpenExclusive(request.device, volume_);
    if (opened != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Cannot crypt partition: Failed to access file <%s>: %u\n", request.device.c_str(),
               opened);
        return opened == win32::kBusy || opened == win32::kSharingViolation ? PartitionCryptError::kBusy
                                                                            : PartitionCryptError::kOpenFailed;
    }
    // Without direct I/O (a file system that has none) the data goes
    // through the page cache: slower, and as safe, since every step syncs.
    volume_.UseDirectIo();
    // The geometry is read again over the exclusive handle and must match what Prepare found over
    // the shared one, because the count, the chunk plan and the key checks all rest on it.
    VolumeGeometry again;
    if (ReadVolumeGeometry(volume_, request.fileSectorSize, again) != win32::kSuccess ||
        again.sectorSize != geometry_.sectorSize || again.totalSectors != geometry_.totalSectors) {
        return PartitionCryptError::kOpenFailed;
    }
    store_ = std::make_unique<VolumeSectorStore>(volume_, geometry_);
    if (!store_->valid()) return PartitionCryptError::kNoMemory;
    CV_LOG(ImageLogger(), "Initializing crypters...\n");
    if (!MakeContexts()) {
        CV_LOG(ImageLogger(), "Failed to init crypters\n");
        // A context that cannot be made is reported as a write failure.
        return PartitionCryptError::kWriteFailed;
    }
    PartitionCryptSeam::Reach(PartitionCryptStep::kLocked);
    return PartitionCryptError::kNone;
}

// Only a recorded run can have a cut chunk: RecoverChunk completes or undoes it with the job's own
// contexts and may move count_. A fresh run skips recovery, but any stale journal is still
// removed.
PartitionCryptError PartitionCryptJob::Recover() {
    FolderJournalStore journal(folder_, journalName_);
    if (recorded_) {
        PartitionTransform transform(operation_, keyContext_, oldContext_);
        SteppingCounter counter(folder_, progressName_, operation_);
        ChunkKeyDigest digest;
        std::copy(std::begin(keyDigest_), std::end(keyDigest_), digest.begin());
        const ChunkRecovery recovery = RecoverChunk(*store_, transform, journal, counter, count_, operation_, digest);
        if (recovery.outcome == ChunkRecoveryOutcome::kFailed) {
            CV_LOG(ImageLogger(), "Recovery of the cut chunk failed: %u\n", recovery.error);
            return PartitionCryptError::kWriteFailed;
        }
        count_ = recovery.count;
    }
    // Settled: what is left describes no unfinished chunk.
    if (journal.Remove() != win32::kSuccess) return PartitionCryptError::kStateFailed;
    PartitionCryptSeam::Reach(PartitionCryptStep::kRecovered);
    return PartitionCryptError::kNone;
}

// Runs only for a fresh start, after recovery and under the lock.
PartitionCryptError PartitionCryptJob::StartFresh() {
    if (operation_ == kPartitionEncrypt) {
        // Probed again under the lock: a start that is not plain (already
        // encrypted, or nothing known) is never encrypted a second time.
        const uint32_t sectors = PlainProbeSectors(geometry_);
        mem::LockedBuffer start(size_t(sectors) * geometry_.sectorSize);
        if (!start.valid()) return PartitionCryptError::kNoMemory;
        // Read through store_, the exclusive handle's sector store, so the probe sees the volume
        // as the run will write it.
        if (store_->ReadSectors(0, sectors, start.data()) != win32::kSuccess) return PartitionCryptError::kOpenFailed;
        if (!IsPlainStart(std::span(start.data(), start.size()))) {
            CV_LOG(ImageLogger(), "Cannot crypt partition: its start holds no known file system\n");
            return PartitionCryptError::kNotPlain;
        }
    }
    const ImageKeyMaterial* old = operation_ == kPartitionReencrypt ? &KeyAt(keys_, 1) : nullptr;
    // The digests are saved under the new operation before any chunk is written, so a cut run can
    // later be matched to its keys.
    if (SaveKeyDigests(folder_, progressName_, operation_, KeyAt(keys_, 0), old) != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Key save failed\n");
        return PartitionCryptError::kStateFailed;
    }
    PartitionCryptSeam::Reach(PartitionCryptStep::kDigestsSaved);
    return PartitionCryptError::kNone;
}

// Must run before Run. The order is fixed: check the request, read the geometry and state, prove
// the keys, then lock, recover and, for a fresh run, save the digests. Any failure returns at
// once, and Close undoes what was taken.
PartitionCryptError PartitionCryptJob::Prepare(const PartitionCryptRequest& request) {
    CV_LOG(ImageLogger(), "Starting partition encrypt function\n");
    // The locked buffer for the two key slots is checked before any key is written into it.
    if (!keys_.valid() || keys_.data() == nullptr) return PartitionCryptError::kNoMemory;
    if (!IsPartitionOperation(request.operation)) return PartitionCryptError::kIncompatible;
    // The chunk size must lie between 1 and kPartitionChunkSectors, which bounds the three chunk
    // buffers RunChunks allocates.
    if (request.chunkSectors == 0 || request.chunkSectors > kPartitionChunkSectors) {
        return PartitionCryptError::kIncompatible;
    }
    chunkSectors_ = request.chunkSectors;
    {
        // Only read until the key is proven: nothing is locked or changed
        // yet. Opened for writing too (shared, not exclusive), so that a
        // user who may only read the volume is refused here.
        files::File probe;
        if (const uint32_t opened =
                files::File::Open(request.device, files::kRead | files::kWrite, files::kShareRead | files::kShareWrite,
                                  files::Disposition::kOpenExisting, probe);
            opened != win32::kSuccess) {
            CV_LOG(ImageLogger(), "Cannot crypt partition: Failed to access file <%s>: %u\n", request.device.c_str(),
                   opened);
            return opened == win32::kSharingViolation ? PartitionCryptError::kBusy : PartitionCryptError::kOpenFailed;
        }
        CV_LOG(ImageLogger(), "Getting volume and partition info...\n");
        if (ReadVolumeGeometry(probe, request.fileSectorSize, geometry_) != win32::kSuccess ||
            geometry_.totalSectors == 0) {
            CV_LOG(ImageLogger(), "Cannot crypt partition: Failed to get drive geometry\n");
            return PartitionCryptError::kOpenFailed;
        }
        // Counts and sector numbers are kept in 32 bits, so a larger volume is refused before any
        // state is read.
        if (geometry_.totalSectors > kMaxPartitionSectors) {
            CV_LOG(ImageLogger(), "Cannot crypt partition: %llu sectors do not fit a 32-bit count\n",
                   static_cast<unsigned long long>(geometry_.totalSectors));
            return PartitionCryptError::kTooLarge;
        }
        if (const PartitionCryptError error = ReadState(request); error != PartitionCryptError::kNone) return error;
        if (const PartitionCryptError error = CheckKeys(request, probe); error != PartitionCryptError::kNone) {
            return error;
        }
    }
    if (const PartitionCryptError error = OpenForRun(request); error != PartitionCryptError::kNone) return error;
    if (const PartitionCryptError error = Recover(); error != PartitionCryptError::kNone) return error;
    // A turn-back starts from the count the recovery left.
    turnBackFrom_ = count_;
    // A recorded run already has its digests in the progress file; only a fresh one saves them.
    if (!recorded_) return StartFresh();
    return PartitionCryptError::kNone;
}

// Forward, a chunk starts at count: with count 1000, end 1500 and 2048-sector chunks it is {1000,
// 500}, and at the end it is empty. Turning back, a chunk ends at count: 5000 gives {2952, 2048},
// then {904, 2048}, then {0, 904}, then an empty one.
PartitionCryptJob::ChunkPlan PartitionCryptJob::PlanChunk(uint64_t count, uint64_t end) const {
    if (turningBack_) {
        const auto sectors = uint32_t(std::min<uint64_t>(count, chunkSectors_));
        return {count - sectors, sectors};
    }
    return {count, count >= end ? 0 : uint32_t(std::min<uint64_t>(end - count, chunkSectors_))};
}

// Plans the chunk after a planned one rather than after count_, so the pipeline can look two
// chunks ahead; an empty chunk stays empty.
PartitionCryptJob::ChunkPlan PartitionCryptJob::PlanAfter(const ChunkPlan& chunk, uint64_t end) const {
    if (chunk.sectors == 0) return chunk;
    return PlanChunk(turningBack_ ? chunk.first : chunk.first + chunk.sectors, end);
}

// Journals the chunk's source hashes, writes the transformed sectors, then commits the new count.
// A cut between any two of these leaves a journal that Recover can settle.
PartitionCryptError PartitionCryptJob::WriteChunk(const ChunkPlan& chunk, std::span<const SectorHash> sourceHashes,
                                                  const uint8_t* target) {
    FolderJournalStore journal(folder_, journalName_);
    SteppingCounter counter(folder_, progressName_, operation_);
    ChunkBatch batch{operation_,           turningBack_ ? ChunkDirection::kDown : ChunkDirection::kUp,
                     geometry_.sectorSize, chunk.sectors,
                     chunk.first,          {}};
    std::copy(std::begin(keyDigest_), std::end(keyDigest_), batch.keyDigest.begin());
    ChunkRun run(*store_, journal);
    // Set before the journal is written: from here on the first chunk may have changed sectors, so
    // Close may no longer treat the volume as plain.
    chunkBegun_ = true;
    if (run.BeginHashed(batch, sourceHashes) != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Partition crypt failed @sector 0x%08llX: Cannot write the journal\n",
               static_cast<unsigned long long>(chunk.first));
        return PartitionCryptError::kWriteFailed;
    }
    PartitionCryptSeam::Reach(PartitionCryptStep::kJournalWritten);
    if (run.WriteTransformed(chunk.first, chunk.sectors, target) != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Partition crypt failed @sector 0x%08llX: Volume write failed\n",
               static_cast<unsigned long long>(chunk.first));
        return PartitionCryptError::kWriteFailed;
    }
    PartitionCryptSeam::Reach(PartitionCryptStep::kChunkWritten);
    if (run.Finish(counter) != win32::kSuccess) {
        CV_LOG(ImageLogger(), "Partition crypt failed @sector 0x%08llX: Cannot save the count\n",
               static_cast<unsigned long long>(chunk.first));
        return PartitionCryptError::kWriteFailed;
    }
    // CountAfter gives the count the finished batch leaves, which is lower than before for a
    // turn-back.
    count_ = CountAfter(batch);
    return PartitionCryptError::kNone;
}

// A read failure is reported with the write-failure error.
PartitionCryptError PartitionCryptJob::ReadFailed(const ChunkPlan& chunk) {
    CV_LOG(ImageLogger(), "Partition crypt failed @sector 0x%08llX: Cannot read data from volume\n",
           static_cast<unsigned long long>(chunk.first));
    return PartitionCryptError::kWriteFailed;
}

PartitionCryptError PartitionCryptJob::Stopped() {
    CV_LOG(ImageLogger(), "Partition crypt cancelled @sector 0x%08llX\n", static_cast<unsigned long long>(count_));
    // Every chunk is settled: a journal left now would only keep the mount
    // service from mounting the partition.
    if (FolderJournalStore(folder_, journalName_).Remove() != win32::kSuccess) return PartitionCryptError::kStateFailed;
    return PartitionCryptError::kStopped;
}

// The pipeline rotates three buffers: writing is journalled and written on this thread, ciphering
// is read in the background and then ciphered, and spare waits for the next read. For chunks A, B
// and C: A is read and its ciphering begun. Each turn waits for A's cipher, joins B's read, starts
// B's cipher and C's read into spare, then writes A; A's buffer then becomes spare.
PartitionCryptError PartitionCryptJob::RunChunks(uint64_t end, const std::atomic<bool>& stop,
                                                 const PartitionProgressSink& progress) {
    // Three buffers in a pipeline: while one chunk is journalled, written and
    // synced on this thread, the workers cipher the next and the reader
    // reads the one after. Reader and workers go out of scope first, done
    // with the buffers; the reader has a sector store of its own.
    ChunkBuffer buffers[3] = {{chunkSectors_, geometry_.sectorSize},
                              {chunkSectors_, geometry_.sectorSize},
                              {chunkSectors_, geometry_.sectorSize}};
    PartitionCipher cipher;
    const ImageKeyMaterial* old = operation_ == kPartitionReencrypt ? &KeyAt(keys_, 1) : nullptr;
    if (!cipher.Start(operation_, KeyAt(keys_, 0), old, SectorWorkers::DefaultThreads())) {
        CV_LOG(ImageLogger(), "Failed to init crypters\n");
        return PartitionCryptError::kWriteFailed;
    }
    // A second sector store over the same volume, so the reader never shares store_ with the
    // writes on this thread.
    VolumeSectorStore readStore(volume_, geometry_);
    if (!readStore.valid()) return PartitionCryptError::kNoMemory;
    BackgroundRead<uint32_t> reader;
    struct Stage {
        ChunkPlan chunk;
        ChunkBuffer* buffer;
    };
    const ChunkDirection direction = turningBack_ ? ChunkDirection::kDown : ChunkDirection::kUp;
    const auto encipher = [&](const Stage& stage) {
        if (stage.chunk.sectors == 0) return;
        cipher.Begin(direction, stage.chunk.first, stage.chunk.sectors, geometry_.sectorSize,
                     stage.buffer->sectors.data(), stage.buffer->hashes.data());
    };
    // The stage is captured by value because the loop reassigns its stages while the read is still
    // running.
    const auto read = [&](const Stage& stage) {
        if (stage.chunk.sectors == 0) return;
        reader.Start([&readStore, stage] {
            return readStore.ReadSectors(stage.chunk.first, stage.chunk.sectors, stage.buffer->sectors.data());
        });
    };

    // The first chunk is read directly: there is no earlier chunk for its read to overlap.
    Stage writing{PlanChunk(count_, end), &buffers[0]};
    // Nothing is left, as when a forward run's count already reached end.
    if (writing.chunk.sectors == 0) return PartitionCryptError::kNone;
    // A stop before the first chunk still removes the journal through Stopped.
    if (stop.load()) return Stopped();
    if (store_->ReadSectors(writing.chunk.first, writing.chunk.sectors, writing.buffer->sectors.data()) !=
        win32::kSuccess) {
        return ReadFailed(writing.chunk);
    }
    encipher(writing);
    Stage ciphering{PlanAfter(writing.chunk, end), &buffers[1]};
    read(ciphering);
    ChunkBuffer* spare = &buffers[2];
    while (writing.chunk.sectors > 0) {
        if (stop.load()) return Stopped();
        if (!cipher.Wait()) {
            CV_LOG(ImageLogger(), "Partition crypt failed @sector 0x%08llX: Cannot cipher the chunk\n",
                   static_cast<unsigned long long>(writing.chunk.first));
            return PartitionCryptError::kWriteFailed;
        }
        // A chunk that cannot be read fails the run after the chunk before
        // it is finished.
        const bool readOk = reader.Join() == win32::kSuccess;
        // The next read goes into spare, whose chunk was written in an earlier turn (or which was
        // never used).
        const Stage reading{PlanAfter(ciphering.chunk, end), spare};
        // When the read failed, that chunk is neither ciphered nor followed by another read, but
        // the chunk already ciphered is still written below.
        if (readOk) {
            encipher(ciphering);
            read(reading);
        }
        const std::span<const SectorHash> hashes(writing.buffer->hashes.data(), writing.chunk.sectors);
        if (const PartitionCryptError error = WriteChunk(writing.chunk, hashes, writing.buffer->sectors.data());
            error != PartitionCryptError::kNone) {
            return error;
        }
        // Progress is reported only after the chunk's count has been committed.
        if (progress) progress(workDone(), workTotal());
        if (!readOk) return ReadFailed(ciphering.chunk);
        spare = writing.buffer;
        writing = ciphering;
        // writing now holds the chunk whose cipher was begun above, and ciphering holds the chunk
        // whose read was started.
        ciphering = reading;
    }
    return PartitionCryptError::kNone;
}

// The journal goes first, then the progress file. finished_ makes a later Run return at once and
// tells Close that a turn-back reached its start.
PartitionCryptError PartitionCryptJob::Complete() {
    if (FolderJournalStore(folder_, journalName_).Remove() != win32::kSuccess ||
        FinishPartitionProgress(folder_, progressName_) != win32::kSuccess) {
        return PartitionCryptError::kStateFailed;
    }
    PartitionCryptSeam::Reach(PartitionCryptStep::kFilesRemoved);
    CV_LOG(ImageLogger(), "Partition successfully crypted\n");
    finished_ = true;
    return PartitionCryptError::kNone;
}

// Needs a successful Prepare: without store_ and the contexts there is nothing to run on.
PartitionCryptError PartitionCryptJob::Run(const std::atomic<bool>& stop, const PartitionProgressSink& progress) {
    if (finished_) return PartitionCryptError::kNone;
    if (store_ == nullptr || !contexts_) return PartitionCryptError::kOpenFailed;
    const uint64_t end =
        handingOver_ ? HandOverSectors(geometry_.sectorSize, geometry_.totalSectors) : geometry_.totalSectors;
    if (const PartitionCryptError error = RunChunks(end, stop, progress); error != PartitionCryptError::kNone) {
        return error;
    }
    // A hand-over keeps its progress file so the count stays for the mount service.
    if (!handingOver_) return Complete();
    // The mount service takes over from the count: no journal of ours may
    // stand in its way.
    if (FolderJournalStore(folder_, journalName_).Remove() != win32::kSuccess) return PartitionCryptError::kStateFailed;
    CV_LOG(ImageLogger(), "Partition crypting switched to service idle thread\n");
    finished_ = true;
    return PartitionCryptError::kNone;
}

// Safe to call again: the destructor does so after RunPartitionCrypt. The second call finds
// contexts_ and locked_ cleared. A failed flush is reported, but closing and unlocking still go
// on.
PartitionCryptError PartitionCryptJob::Close() {
    PartitionCryptError result = PartitionCryptError::kNone;
    DestroyContexts();
    store_.reset();
    if (volume_.is_open()) {
        if (volume_.FlushData() != win32::kSuccess) result = PartitionCryptError::kWriteFailed;
        volume_.Close();
    }
    if (locked_) {
        // Plain again: decrypted to the end, an encryption turned back to
        // its start, or a fresh one whose first chunk never began (once it
        // has, sectors may be half encrypted while the count is still 0).
        const bool plain = (operation_ == kPartitionDecrypt && count_ == geometry_.totalSectors) ||
                           (operation_ == kPartitionEncrypt && !recorded_ && !chunkBegun_) ||
                           (operation_ == kPartitionEncrypt && turningBack_ && finished_);
        CV_LOG(ImageLogger(), "Unlocking volume...\n");
        // plain tells the lock whether the volume is plain again; a fresh encryption that failed
        // before its first chunk began counts as plain, because no sector was written.
        lock_->Unlock(plain);
        locked_ = false;
    }
    ownFolder_.Reset();
    return result;
}

// Close runs whatever Prepare or Run returned, so a lock taken partway is always released. Its
// error counts only when nothing failed before it, and a hand-over is reported only on full
// success.
PartitionCryptOutcome RunPartitionCrypt(const PartitionCryptRequest& request, const std::atomic<bool>& stop,
                                        const PartitionProgressSink& progress) {
    PartitionCryptJob job;
    PartitionCryptOutcome outcome;
    outcome.error = job.Prepare(request);
    if (outcome.error == PartitionCryptError::kNone) outcome.error = job.Run(stop, progress);
    const PartitionCryptError closed = job.Close();
    if (outcome.error == PartitionCryptError::kNone) outcome.error = closed;
    outcome.handedOver = outcome.error == PartitionCryptError::kNone && job.handingOver();
    CV_LOG(ImageLogger(), outcome.error == PartitionCryptError::kNone ? "Partition crypt successfully completed\n"
                                                                      : "Partition crypt non-successfully completed\n");
    return outcome;
}

}  // namespace cv::volume
