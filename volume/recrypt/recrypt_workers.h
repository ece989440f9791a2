#pragma once
// The ciphering of a re-encryption batch, spread over a few threads: each
// sector's source form hashed for the chunk journal, then the sector moved
// from the old sector keys to the new ones in place. Each thread has cipher
// contexts of its own, because a context serialises its calls. The caller
// does all file I/O meanwhile, on its own thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "volume/image_crypt.h"
#include "volume/partition/chunk_journal.h"
#include "volume/partition/sector_workers.h"

namespace cv::volume {

class RecryptWorkers {
public:
    // One thread per processor, at most 8 (each takes two cipher-host handles).
    static size_t DefaultThreads() { return SectorWorkers::DefaultThreads(); }

    RecryptWorkers() = default;
    ~RecryptWorkers();
    RecryptWorkers(const RecryptWorkers&) = delete;
    RecryptWorkers& operator=(const RecryptWorkers&) = delete;

    // Starts `threads` workers with contexts from both headers; false, with
    // none running, when a context or a thread cannot be had.
    bool Start(const ImageHeader& from, const ImageHeader& to, size_t threads);

    // Hands out a batch of 512-byte sectors numbered from firstSector:
    // hashes[i] gets sector i's source hash, then the sector is re-encrypted
    // in place. The buffers stay untouched by the caller until Wait.
    void Begin(uint8_t* sectors, uint32_t firstSector, uint32_t count, SectorHash* hashes);
    // Waits for the batch begun last; false when a cipher call failed.
    bool Wait();

private:
    struct Contexts {
        ImageCryptContext from{};
        ImageCryptContext to{};
    };
    static void ReleaseContexts(Contexts& contexts);
    void Stop();
    bool DoPiece(Contexts& contexts, uint8_t* sectors, uint32_t firstSector, SectorHash* hashes, uint32_t first,
                 uint32_t count);

    std::vector<Contexts> contexts_;
    SectorWorkers workers_;
};

}  // namespace cv::volume
