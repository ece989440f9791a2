#pragma once
// A partition encrypted, decrypted or re-encrypted in place, without a user
// interface: the engine behind the progress dialog.
//
// Prepare, in this order, changes nothing before the key is proven:
//   geometry and progress file (the volume opened read-only), key checks
//   (digests when an operation is recorded, else the plain probe on the
//   decrypted start) -> the lock (the caller's: file systems unmounted) ->
//   the volume opened exclusively (O_EXCL, direct I/O) for the whole run ->
//   recovery of a cut chunk -> compatibility with the recorded operation ->
//   a fresh encryption's start probed plain again -> key digests saved.
// Run then moves chunks of 32768 sectors through the chunk journal
// (chunk_run.h: journal synced, chunk written, device synced, count synced)
// until the end, the stop flag (checked between chunks) or a failure. A
// turn-back runs down from the recorded count to 0, keeping the recorded
// operation, so {count, operation} always describes the partition. A fresh
// encryption handed to the mount service stops after min(1024, 512 KiB / S)
// sectors. Close syncs and releases the volume and the lock.
//
// Not thread-safe: one thread at a time (the stop flag excepted).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/base/unique_fd.h"
#include "platform/files/share_file.h"
#include "platform/memory/locked_memory.h"
#include "volume/image_crypt.h"
#include "volume/partition/chunk_journal.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/volume_sectors.h"

namespace cv::volume {

inline constexpr uint32_t kPartitionChunkSectors = 32768;
inline constexpr uint32_t kHandOverSectors = 1024;
inline constexpr uint32_t kHandOverBytes = 512 * 1024;

// What a requested operation does with a recorded one.
enum class PartitionRunMode { kContinue, kTurnBack, kRefused };
PartitionRunMode PartitionCompatibility(uint32_t requested, uint32_t recorded);

// The sectors a fresh encryption encrypts itself before the hand-over.
uint32_t HandOverSectors(uint32_t sectorSize, uint64_t totalSectors);

enum class PartitionCryptError {
    kNone,
    kStopped,       // the stop flag ended the run between chunks; the count is saved
    kOpenFailed,    // the volume or its geometry cannot be had
    kBusy,          // a file system, swap, RAID or LVM holds the volume, or the lock failed
    kTooLarge,      // 2^32 - 1 sectors or more: the count is 32-bit
    kWrongKey,      // the key does not match the recorded digests or the volume's start
    kIncompatible,  // the recorded operation refuses the requested one
    kNotPlain,      // a fresh encryption of a volume whose start is not plain
    kStateFailed,   // the state folder, progress file or journal cannot be read or written
    kNoMemory,      // no locked memory for keys or buffers
    kWriteFailed,   // a read, write, sync or cipher call failed while sectors moved
};

// The text key of the message for an error (empty for kNone and kStopped).
const char* PartitionCryptErrorText(PartitionCryptError error);

// The file systems on the volume taken offline for the run and put back
// after it: the caller's (the mount manager's lock and unlock requests).
class PartitionVolumeLock {
public:
    virtual ~PartitionVolumeLock() = default;
    // Every mount of the volume gone, without force; false when one is busy
    // or the caller may not take the volume.
    virtual bool Lock() = 0;
    // After a failed Lock: the caller was refused the volume (no right to
    // write it), rather than finding it busy.
    virtual bool AccessDenied() const { return false; }
    // `remount`: the partition is plain again, its mounts may come back.
    virtual void Unlock(bool remount) = 0;
};

struct PartitionCryptRequest {
    std::string volumeName;                          // names the state files (PartitionStateFileName)
    std::filesystem::path device;                    // the block device (a regular file in tests)
    uint32_t operation = 0;                          // PartitionOperation
    const PartitionKeyPacket* key = nullptr;         // decrypted; the key the data goes to (or is under, decrypting)
    const PartitionKeyPacket* oldKey = nullptr;      // decrypted; a re-encryption's old key
    bool background = false;                         // a fresh encryption handed to the mount service
    int stateFolder = -1;                            // the state folder held open; -1: the machine's (state_folder.h)
    uint32_t fileSectorSize = 512;                   // the sector size of a regular file
    PartitionVolumeLock* lock = nullptr;             // none: nothing to take offline
    uint32_t chunkSectors = kPartitionChunkSectors;  // tests take small ones to get many chunks
};

// Sectors finished in this operation's direction, and how many there are.
using PartitionProgressSink = std::function<void(uint64_t done, uint64_t total)>;

class PartitionCryptJob {
public:
    PartitionCryptJob();
    ~PartitionCryptJob();
    PartitionCryptJob(const PartitionCryptJob&) = delete;
    PartitionCryptJob& operator=(const PartitionCryptJob&) = delete;

    PartitionCryptError Prepare(const PartitionCryptRequest& request);
    // Chunks until done (kNone), stopped (kStopped, may run again) or failed.
    PartitionCryptError Run(const std::atomic<bool>& stop, const PartitionProgressSink& progress = {});
    // Syncs and closes the volume, then unlocks (remounting when the
    // partition is plain again). Also on destruction.
    PartitionCryptError Close();

    bool turningBack() const { return turningBack_; }
    bool handingOver() const { return handingOver_; }
    bool finished() const { return finished_; }
    // The operation in force: the recorded one while turning back.
    uint32_t operation() const { return operation_; }
    uint32_t sectorSize() const { return geometry_.sectorSize; }
    uint64_t count() const { return count_; }
    uint64_t totalSectors() const { return geometry_.totalSectors; }
    // What this run works through, and how far it came.
    uint64_t workTotal() const;
    uint64_t workDone() const;
    uint32_t scrambleFlags() const { return scrambleFlags_; }

private:
    PartitionCryptError ReadState(const PartitionCryptRequest& request);
    PartitionCryptError CheckKeys(const PartitionCryptRequest& request, const files::File& volume);
    PartitionCryptError OpenForRun(const PartitionCryptRequest& request);
    PartitionCryptError Recover();
    PartitionCryptError StartFresh();
    // The sectors of the chunk that starts at `count` (going down: ends),
    // none past `end`, or none when the work is done.
    struct ChunkPlan {
        uint64_t first = 0;
        uint32_t sectors = 0;
    };
    ChunkPlan PlanChunk(uint64_t count, uint64_t end) const;
    ChunkPlan PlanAfter(const ChunkPlan& chunk, uint64_t end) const;
    // Journals, writes, syncs and counts a chunk ciphered already.
    PartitionCryptError WriteChunk(const ChunkPlan& chunk, std::span<const SectorHash> sourceHashes,
                                   const uint8_t* target);
    PartitionCryptError RunChunks(uint64_t end, const std::atomic<bool>& stop, const PartitionProgressSink& progress);
    PartitionCryptError ReadFailed(const ChunkPlan& chunk);
    PartitionCryptError Stopped();
    PartitionCryptError Complete();
    bool MakeContexts();
    void DestroyContexts();
    bool JournalPending(uint64_t count, uint32_t operation);

    UniqueFd ownFolder_;
    int folder_ = -1;
    std::string progressName_;
    std::string journalName_;
    files::File volume_;
    VolumeGeometry geometry_;
    std::unique_ptr<VolumeSectorStore> store_;
    mem::LockedBuffer keys_;  // the new and old key material
    ImageCryptContext keyContext_{};
    ImageCryptContext oldContext_{};
    bool contexts_ = false;
    PartitionVolumeLock* lock_ = nullptr;
    bool locked_ = false;
    uint32_t operation_ = 0;
    uint32_t requested_ = 0;
    uint8_t keyDigest_[20]{};
    uint64_t count_ = 0;
    uint64_t turnBackFrom_ = 0;
    uint32_t chunkSectors_ = kPartitionChunkSectors;
    uint32_t scrambleFlags_ = 0;
    bool recorded_ = false;
    bool chunkBegun_ = false;  // a chunk's journal or sectors were written in this run
    bool turningBack_ = false;
    bool handingOver_ = false;
    bool finished_ = false;
};

struct PartitionCryptOutcome {
    PartitionCryptError error = PartitionCryptError::kNone;
    bool handedOver = false;
};

// The whole run as the progress dialog makes it without pauses: Prepare,
// Run until done or stopped, Close.
PartitionCryptOutcome RunPartitionCrypt(const PartitionCryptRequest& request, const std::atomic<bool>& stop,
                                        const PartitionProgressSink& progress = {});

}  // namespace cv::volume
