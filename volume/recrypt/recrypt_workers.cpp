/*
 * Spreads a batch's ciphering over SectorWorkers, with one pair of cipher contexts per thread, one
 * from each header. Start builds the pairs, Begin cuts the batch into pieces of 256 sectors handed
 * out to the threads, and each piece is hashed, decrypted under the old context and encrypted
 * under the new one, in place. Wait reports whether every piece succeeded. Stop, which Start and
 * the destructor also run, ends the threads and releases the contexts.
 */
#include "volume/recrypt/recrypt_workers.h"

#include <span>

namespace cv::volume {
namespace {

constexpr uint32_t kSectorSize = 512;
// Sectors a thread takes at a time: small enough to share a batch evenly
// on a busy machine, large enough that taking one costs nothing.
constexpr uint32_t kPieceSectors = 256;

}  // namespace

RecryptWorkers::~RecryptWorkers() { Stop(); }

bool RecryptWorkers::Start(const ImageHeader& from, const ImageHeader& to, size_t threads) {
    // Any workers from an earlier Start are stopped and their contexts released before new ones
    // are made.
    Stop();
    // A pair is made whole or not at all: when the second context fails the first is destroyed, so
    // ReleaseContexts only ever sees complete pairs.
    const auto make = [&](Contexts& contexts) {
        if (Image_CreateCryptContext(&from, &contexts.from) != 0) return false;
        if (Image_CreateCryptContext(&to, &contexts.to) == 0) return true;
        Image_DestroyCryptContext(&contexts.from);
        return false;
    };
    return StartWithContexts(workers_, contexts_, threads, make, &RecryptWorkers::ReleaseContexts);
}

void RecryptWorkers::ReleaseContexts(Contexts& contexts) {
    Image_DestroyCryptContext(&contexts.from);
    Image_DestroyCryptContext(&contexts.to);
}

void RecryptWorkers::Stop() { StopWithContexts(workers_, contexts_, &RecryptWorkers::ReleaseContexts); }

void RecryptWorkers::Begin(uint8_t* sectors, uint32_t firstSector, uint32_t count, SectorHash* hashes) {
    workers_.Begin(count, kPieceSectors,
                   [this, sectors, firstSector, hashes](size_t index, uint32_t first, uint32_t pieceCount) {
                       return DoPiece(contexts_[index], sectors, firstSector, hashes, first, pieceCount);
                   });
}

bool RecryptWorkers::Wait() { return workers_.Wait(); }

bool RecryptWorkers::DoPiece(Contexts& contexts, uint8_t* sectors, uint32_t firstSector, SectorHash* hashes,
                             uint32_t first, uint32_t count) {
    // Example: first = 256, count = 256 starts 131072 bytes into the buffer at disk sector
    // firstSector + 256. The hashes are taken before decryption, so they describe the sectors as
    // read from the image; when decryption fails, encryption is skipped and the piece reports
    // false.
    uint8_t* piece = sectors + size_t(first) * kSectorSize;
    HashSectors(std::span(piece, size_t(count) * kSectorSize), kSectorSize, std::span(hashes + first, count));
    return Image_DecryptSectors(&contexts.from, piece, count, firstSector + first) == 0 &&
           Image_EncryptSectors(&contexts.to, piece, count, firstSector + first) == 0;
}

}  // namespace cv::volume
