/*
 * Ciphers a partition's chunks in place on a pool of worker threads. Start makes one set of crypt
 * contexts per worker through StartWithContexts. Begin cuts a chunk into pieces; each worker
 * hashes its piece's sectors in their source form and then PartitionTransform ciphers them with
 * that worker's contexts. Wait collects the result, and Stop, run by Start and by the destructor,
 * releases the contexts.
 */
#include "volume/partition/partition_cipher.h"

#include <algorithm>
#include <span>

#include "volume/partition/partition_progress.h"

namespace cv::volume {
namespace {

// Bytes a thread takes at a time: small enough to share a chunk evenly on
// a busy machine, large enough that taking a piece costs nothing.
constexpr uint32_t kPieceBytes = 128 * 1024;

// Sector numbers of the sector cipher are 32-bit.
bool FitsCipher(uint64_t first, uint32_t count) { return first + count <= (uint64_t(1) << 32); }

}  // namespace

// Up takes sectors from the operation's source form to its target form and down undoes it.
// Encrypting, up encrypts and down decrypts; re-encrypting, up decrypts with the old key and
// encrypts with the new, and down does the reverse.
bool PartitionTransform::Transform(ChunkDirection direction, uint64_t first, uint32_t count, uint8_t* sectors) {
    // For example, first 0xFFFFFFF0 with 16 sectors ends exactly at 2^32 and passes, while 17
    // sectors fail; so the cast below loses nothing.
    if (!FitsCipher(first, count)) return false;
    const auto at = uint32_t(first);
    const bool up = direction == ChunkDirection::kUp;
    switch (operation_) {
        case kPartitionEncrypt:
            return (up ? Image_EncryptSectors(&key_, sectors, count, at)
                       : Image_DecryptSectors(&key_, sectors, count, at)) == 0;
        case kPartitionDecrypt:
            return (up ? Image_DecryptSectors(&key_, sectors, count, at)
                       : Image_EncryptSectors(&key_, sectors, count, at)) == 0;
        case kPartitionReencrypt: {
            ImageCryptContext& from = up ? old_ : key_;
            ImageCryptContext& to = up ? key_ : old_;
            return Image_DecryptSectors(&from, sectors, count, at) == 0 &&
                   Image_EncryptSectors(&to, sectors, count, at) == 0;
        }
        // An operation this switch does not know fails the chunk.
        default: return false;
    }
}

PartitionCipher::~PartitionCipher() { Stop(); }

bool PartitionCipher::MakeContexts(Contexts& contexts, const ImageKeyMaterial& key, const ImageKeyMaterial* old) {
    if (Image_CreatePartitionCryptContext(&key, &contexts.key) != 0) return false;
    // The old context is made only when re-encrypting; if it fails, the key context is destroyed
    // so no half-made pair is left.
    if (reencrypt_ && Image_CreatePartitionCryptContext(old, &contexts.old) != 0) {
        Image_DestroyCryptContext(&contexts.key);
        return false;
    }
    return true;
}

bool PartitionCipher::Start(uint32_t operation, const ImageKeyMaterial& key, const ImageKeyMaterial* old,
                            size_t threads) {
    // Stop runs before operation_ and reencrypt_ change, because ReleaseContexts reads reencrypt_
    // to decide whether the previous workers hold an old context.
    Stop();
    operation_ = operation;
    reencrypt_ = operation == kPartitionReencrypt;
    if (reencrypt_ && old == nullptr) return false;
    return StartWithContexts(
        workers_, contexts_, threads, [&](Contexts& contexts) { return MakeContexts(contexts, key, old); },
        [this](Contexts& contexts) { ReleaseContexts(contexts); });
}

void PartitionCipher::ReleaseContexts(Contexts& contexts) const {
    Image_DestroyCryptContext(&contexts.key);
    if (reencrypt_) Image_DestroyCryptContext(&contexts.old);
}

void PartitionCipher::Stop() {
    StopWithContexts(workers_, contexts_, [this](Contexts& contexts) { ReleaseContexts(contexts); });
}

void PartitionCipher::Begin(ChunkDirection direction, uint64_t first, uint32_t count, uint32_t sectorSize,
                            uint8_t* sectors, SectorHash* hashes) {
    // For example, 512-byte sectors make 256-sector pieces and 4096-byte ones 32; a sector larger
    // than 128 KiB still makes one-sector pieces.
    const uint32_t pieceSectors = std::max<uint32_t>(kPieceBytes / sectorSize, 1);
    workers_.Begin(count, pieceSectors, [=, this](size_t index, uint32_t offset, uint32_t pieceCount) {
        uint8_t* piece = sectors + size_t(offset) * sectorSize;
        HashSectors(std::span(piece, size_t(pieceCount) * sectorSize), sectorSize,
                    std::span(hashes + offset, pieceCount));
        Contexts& contexts = contexts_[index];
        // Each piece is ciphered at its own sector number, first plus its offset in the chunk,
        // with the contexts of the worker that runs it.
        return PartitionTransform(operation_, contexts.key, contexts.old)
            .Transform(direction, first + offset, pieceCount, piece);
    });
}

bool PartitionCipher::Wait() { return workers_.Wait(); }

}  // namespace cv::volume
