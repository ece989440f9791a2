#pragma once
// The ciphering of a partition's chunks: each chunk from the operation's
// source form to its target form (up), or back (down, a turn-back or the
// recovery of one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "volume/image_crypt.h"
#include "volume/partition/chunk_journal.h"
#include "volume/partition/chunk_run.h"
#include "volume/partition/sector_workers.h"

namespace cv::volume {

// One thread's ciphering, with contexts of the caller's: `old` is used by
// a re-encryption only.
class PartitionTransform final : public SectorTransform {
public:
    PartitionTransform(uint32_t operation, ImageCryptContext& key, ImageCryptContext& old)
        : operation_(operation), key_(key), old_(old) {}

    bool Transform(ChunkDirection direction, uint64_t first, uint32_t count, uint8_t* sectors) override;

private:
    uint32_t operation_;
    ImageCryptContext& key_;
    ImageCryptContext& old_;
};

// The same spread over a few threads, each with contexts of its own; the
// caller does all file I/O meanwhile, on its own thread.
class PartitionCipher {
public:
    PartitionCipher() = default;
    ~PartitionCipher();
    PartitionCipher(const PartitionCipher&) = delete;
    PartitionCipher& operator=(const PartitionCipher&) = delete;

    // Starts `threads` workers with contexts of the key (and, re-encrypting,
    // the old key); false, with none running, when a context or a thread
    // cannot be had.
    bool Start(uint32_t operation, const ImageKeyMaterial& key, const ImageKeyMaterial* old, size_t threads);

    // Hands out a chunk of `count` sectors of `sectorSize` bytes numbered
    // from `first`: hashes[i] gets sector i's source hash, then the sector
    // is transformed in place. The buffers stay untouched by the caller
    // until Wait.
    void Begin(ChunkDirection direction, uint64_t first, uint32_t count, uint32_t sectorSize, uint8_t* sectors,
               SectorHash* hashes);
    // Waits for the chunk begun last; false when a cipher call failed.
    bool Wait();

private:
    struct Contexts {
        ImageCryptContext key{};
        ImageCryptContext old{};
    };
    void Stop();
    bool MakeContexts(Contexts& contexts, const ImageKeyMaterial& key, const ImageKeyMaterial* old);
    void ReleaseContexts(Contexts& contexts) const;

    uint32_t operation_ = 0;
    bool reencrypt_ = false;
    std::vector<Contexts> contexts_;
    SectorWorkers workers_;
};

}  // namespace cv::volume
