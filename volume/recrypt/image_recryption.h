#pragma once
// Re-encryption of an image in place: every data sector moved from the old
// master key and algorithms to new ones, the key the user opens it with
// unchanged. The new header block waits in the state file beside the image
// (recrypt_state.h) until every sector is done, and goes over the old one
// last, through the crash-safe header writer.
//
// The sectors go in batches of up to 16 MiB, each committed through the
// chunk journal "<image>.recrypting.jnl" (chunk_run.h): journal synced,
// 128-sector chunks written, image synced, count rewritten in place and
// synced. A cut batch is finished by the recovery every run starts with.
// Sparse holes are left as they are: they read as zeros under either key,
// and filling them would swell the file. While a batch is written and
// synced, the next one is ciphered on a few threads (recrypt_workers.h)
// and the one after it read on a thread of its own; every write and sync
// stays on the caller's thread, in the order above.
//
// Not thread-safe; the stop flag is the one thing another thread may touch.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cvcipher/crypt_types.h"
#include "platform/base/unique_fd.h"
#include "platform/files/share_file.h"
#include "platform/memory/locked_memory.h"
#include "volume/image_crypt.h"

namespace cv::volume {

class FolderJournalStore;

// Why a re-encryption could not go on; RecryptErrorText names the message.
enum class RecryptError {
    kNone,
    kStopped,            // the stop flag ended the run; the state file holds the count
    kOpenFailed,         // the image is no regular file, or cannot be opened for reading and writing
    kInUse,              // the image or its state file is open elsewhere (mounted, or in another run)
    kNotOwner,           // the user is neither root nor the image's owner: their state file would not count
    kReadFailed,         // the image is shorter than 8192 bytes or cannot be read
    kWrongKey,           // the key opens no header (or not the state file's)
    kInvalidImage,       // no header this engine can take, or a cipher context failed
    kBadStateFile,       // the state file is not this image's, or is damaged
    kOtherHeaderLength,  // the new algorithms give a header block of another length
    kSectorSize,         // the image's sectors are not of 512 bytes
    kTooLarge,           // 2^32 sectors or more
    kNoAlgorithm,        // the new algorithms cannot make a header
    kWriteFailed,        // a write, sync or the journal failed
    kNameTaken,          // another user's entry (or a folder) stands where the state file or journal goes
};

// The text key of the message for an error (empty for kNone and kStopped).
const char* RecryptErrorText(RecryptError error);

struct RecryptAlgorithms {
    CryptGuid keyAlgo{};
    CryptGuid dataAlgo{};
    CryptGuid hashAlgo{};
};

// The most sectors a batch commits at once (16 MiB) and the chunk the
// sectors are re-encrypted in (64 KiB).
inline constexpr uint32_t kRecryptBatchSectors = 32768;
inline constexpr uint32_t kRecryptChunkSectors = 128;
// Chunks go to the image up to 64 at a time (4 MiB): a direct write waits
// for the disk, and one per chunk would leave it idle between them. The
// stop flag is seen between these writes.
inline constexpr uint32_t kRecryptWriteSectors = 64 * kRecryptChunkSectors;
// The bytes read from the image's start to find its header.
inline constexpr uint32_t kRecryptHeaderReadSize = 8192;

// The count reached after each chunk, from the worker's thread.
using RecryptProgressSink = std::function<void(uint64_t count)>;

class ImageRecryption {
public:
    ImageRecryption();
    ~ImageRecryption();
    ImageRecryption(const ImageRecryption&) = delete;
    ImageRecryption& operator=(const ImageRecryption&) = delete;

    // Opens the image unshared, decodes its header with the key material,
    // and reads the state file beside it when there is one that counts (a
    // regular file of root's or the image owner's, recrypt_state.h; anything
    // else at its name is ignored). Writes nothing.
    RecryptError Open(const std::string& imagePath, std::span<const uint8_t> keyMaterial);

    // Whether a state file was found (the algorithms chosen now are ignored).
    bool continuing() const { return continuing_; }
    // Whether the image already carries the new header: only the state
    // file and journal are left to remove.
    bool finished() const { return finished_; }

    // Without a state file: the new header from the algorithms, checked to
    // keep the image's layout, and the state file created whole at count 0
    // (over anything at its name or the journal's that is no file of root's
    // or the owner's, where the folder lets it be removed: else kNameTaken).
    // Only root or the image's owner may begin: a state file of anyone
    // else's would not keep the image from being mounted. Refusals come
    // before anything is written. With one: nothing.
    RecryptError Prepare(const RecryptAlgorithms& algorithms);

    // Makes way for the journal (kNameTaken where another user's entry
    // stays at its name), settles a cut batch, then re-encrypts batches
    // until every sector is done or `stop` is set (kStopped; the sectors so
    // far are committed).
    RecryptError Run(const std::atomic<bool>& stop, const RecryptProgressSink& progress = {});

    // Once every sector is done: the new header block written over the old
    // one, then the state file and the journal removed.
    RecryptError Complete();

    uint64_t count() const { return count_; }
    uint64_t total() const { return total_; }
    // The sectors per batch (tests take small ones to get many batches).
    void set_batch_sectors(uint32_t sectors) { batchSectors_ = sectors; }

private:
    RecryptError ReadState(std::span<const uint8_t> imageStart, uint64_t fileSize);
    // Decodes a header block with the key: kWrongKey when it does not open,
    // `otherwise` when it is no header.
    RecryptError Decode(std::span<const uint8_t> block, mem::LockedBuffer& out, RecryptError otherwise) const;
    RecryptError CheckOldHeader(uint64_t fileSize);
    RecryptError TakeNewBlock(std::vector<uint8_t> block);
    // The chunk journal beside the image: only a regular file of root's or
    // the image owner's is taken.
    FolderJournalStore Journal() const;
    // Removes what stands at the name beside the image where no file of
    // root's or the owner's is; kNameTaken where it stays.
    RecryptError MakeWayFor(const std::string& name) const;
    RecryptError Recover();
    struct PlannedBatch {
        uint64_t first = 0;
        uint32_t sectors = 0;
    };
    struct BatchBuffer;
    // The next batch from sector `from` on: past any hole, up to the next
    // hole or the batch limit; no sectors when only holes are left.
    PlannedBatch PlanBatch(uint64_t from) const;
    RecryptError ReadBatch(const PlannedBatch& planned, BatchBuffer& buffer);
    // Journal, the ciphered sectors chunk by chunk, image sync, count.
    RecryptError WriteBatch(const std::atomic<bool>& stop, const RecryptProgressSink& progress,
                            const PlannedBatch& planned, const BatchBuffer& buffer);
    RecryptError CommitCount(uint64_t count);
    bool CreateContexts();
    void DestroyContexts();

    files::File image_;
    UniqueFd folder_;
    std::string imageName_;
    UniqueFd state_;
    mem::LockedBuffer key_;
    uint32_t keyLength_ = 0;
    mem::LockedBuffer oldHeader_;
    mem::LockedBuffer newHeader_;
    std::vector<uint8_t> stateBytes_;  // read from the state file when it was found
    std::vector<uint8_t> newBlock_;
    ImageCryptContext oldContext_{};
    ImageCryptContext newContext_{};
    bool contexts_ = false;
    bool recovered_ = false;
    bool continuing_ = false;
    bool finished_ = false;
    uint64_t dataStart_ = 0;
    uint64_t total_ = 0;
    uint64_t count_ = 0;
    uint32_t batchSectors_ = kRecryptBatchSectors;
};

}  // namespace cv::volume
