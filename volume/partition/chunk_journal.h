#pragma once
// The chunk journal: what a batch of sectors transformed in place held
// before, so that a batch cut off by a crash can be finished. One format for
// a partition's chunks and steps and for an image's re-encryption.
//
//   offset    size  field
//   0         4     magic "CVCJ"
//   4         4     version, u32 1
//   8         4     operation (the caller's, e.g. PartitionOperation)
//   12        4     direction: 0 up, 1 down (ChunkDirection)
//   16        4     sector size, a power of two from 512 to 65536
//   20        4     n, the sectors of the batch, 1 to kMaxChunkSectors
//   24        8     first sector of the batch
//   32        20    digest of the key the batch runs with
//   52        16n   half SHA-256 of each source sector, in sector order
//   52+16n    32    SHA-256 of every byte before it
//
// Then any number of amendments, 40 bytes each, appended when the source
// form of a sector in the batch is rewritten while the batch runs:
//
//   0   8   sector
//   8   16  half SHA-256 of the sector's new source content
//   24  16  half SHA-256 of the record's checksum and bytes 0-23: binds
//           the amendment to its record
//
// Integers are little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cv::volume {

inline constexpr uint32_t kChunkJournalVersion = 1;
inline constexpr size_t kChunkJournalHeadSize = 52;
inline constexpr size_t kSectorHashSize = 16;
inline constexpr size_t kChunkChecksumSize = 32;
inline constexpr size_t kChunkAmendmentSize = 40;
inline constexpr size_t kChunkKeyDigestSize = 20;
inline constexpr uint32_t kMaxChunkSectors = 32768;
inline constexpr uint32_t kMinChunkSectorSize = 512;
inline constexpr uint32_t kMaxChunkSectorSize = 65536;

enum class ChunkDirection : uint32_t { kUp = 0, kDown = 1 };

using SectorHash = std::array<uint8_t, kSectorHashSize>;
using ChunkChecksum = std::array<uint8_t, kChunkChecksumSize>;
using ChunkKeyDigest = std::array<uint8_t, kChunkKeyDigestSize>;

// What a batch is: which sectors, which operation and way, which key.
struct ChunkBatch {
    uint32_t operation = 0;
    ChunkDirection direction = ChunkDirection::kUp;
    uint32_t sectorSize = 0;
    uint32_t count = 0;
    uint64_t firstSector = 0;
    ChunkKeyDigest keyDigest{};

    bool operator==(const ChunkBatch&) const = default;
};

struct ChunkAmendment {
    uint64_t sector = 0;
    SectorHash hash{};
};

struct ChunkJournal {
    ChunkBatch batch;
    std::vector<SectorHash> sourceHashes;  // one per sector of the batch
    ChunkChecksum checksum{};
    std::vector<ChunkAmendment> amendments;
};

// The half SHA-256 of one sector's bytes.
SectorHash HashSector(std::span<const uint8_t> sector);
// HashSector of each `sectorSize`-byte sector of `sectors`, into `out` (one
// per sector, as many as both hold), with one digest context for all.
void HashSectors(std::span<const uint8_t> sectors, uint32_t sectorSize, std::span<SectorHash> out);

// Whether the batch's fields are in range (sizes, count, no sector past 2^64).
bool IsChunkBatch(const ChunkBatch& batch);

inline size_t ChunkRecordSize(uint32_t count) {
    return kChunkJournalHeadSize + kSectorHashSize * size_t(count) + kChunkChecksumSize;
}

// The record of a batch and its source sectors' hashes (one per sector);
// empty when the batch is out of range or the hashes do not fit it.
std::vector<uint8_t> EncodeChunkRecord(const ChunkBatch& batch, std::span<const SectorHash> sourceHashes);

// The amendment of a record (by its checksum) for a sector's new source.
std::array<uint8_t, kChunkAmendmentSize> EncodeChunkAmendment(const ChunkChecksum& record,
                                                              const ChunkAmendment& amendment);

enum class ChunkJournalStatus {
    kValid,
    // The record is short, mis-summed or malformed: written only in part,
    // so its batch wrote nothing (or it was damaged; nothing can be told).
    kTorn,
    // A whole record with a bad amendment before its last one, or an
    // amendment for a sector outside the batch: damaged, not torn.
    kDamaged,
};

struct ChunkJournalParse {
    ChunkJournalStatus status = ChunkJournalStatus::kTorn;
    ChunkJournal journal;  // kValid only
};

// A journal file's bytes. The last amendment may be torn (cut while being
// appended, so the write it announced never happened): it is left out.
ChunkJournalParse ParseChunkJournal(std::span<const uint8_t> bytes);

}  // namespace cv::volume
