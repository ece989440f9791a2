/*
 * Writes and reads the chunk journal's bytes: a record of a batch's fields and each source
 * sector's half SHA-256, sealed by a SHA-256 of everything before it, then 40-byte amendments each
 * bound to that seal. Integers go through byte-by-byte little-endian helpers, independent of the
 * host's order. Encoding validates the batch first and returns empty on bad input; parsing returns
 * kTorn on a bad magic, version, range or seal, kDamaged on a bad amendment that is not the last,
 * and kValid otherwise.
 */
#include "volume/partition/chunk_journal.h"

#include <openssl/evp.h>

#include <cstring>

namespace cv::volume {
namespace {

constexpr uint8_t kMagic[4] = {'C', 'V', 'C', 'J'};

// Lowest byte first: 0x01020304 is stored as 04 03 02 01, and GetU32 folds it back from the top
// byte down.
void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

void PutU64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

uint64_t GetU64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// SHA-256 fetched once for the process: naming it by EVP_sha256() fetches
// it again on every digest, under the provider store's lock, which costs
// more than hashing a sector.
const EVP_MD* Sha256Method() {
    // The static is initialized once, thread-safely; if the fetch fails, EVP_sha256() is used for
    // every digest instead.
    static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method != nullptr ? method : EVP_sha256();
}

// SHA-256 of both spans with a context the caller may reuse.
ChunkChecksum Sha256With(EVP_MD_CTX* context, std::span<const uint8_t> first, std::span<const uint8_t> second = {}) {
    ChunkChecksum digest{};
    unsigned int size = 0;
    // A null context, as when EVP_MD_CTX_new failed, skips every step and gives the zero digest.
    const bool done = context != nullptr && EVP_DigestInit_ex2(context, Sha256Method(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
                      EVP_DigestUpdate(context, second.data(), second.size()) == 1 &&
                      EVP_DigestFinal_ex(context, digest.data(), &size) == 1;
    // Without a digest the all-zero value matches no record: never "valid".
    if (!done) digest.fill(0);
    return digest;
}

ChunkChecksum Sha256(std::span<const uint8_t> first, std::span<const uint8_t> second = {}) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const ChunkChecksum digest = Sha256With(context, first, second);
    EVP_MD_CTX_free(context);
    return digest;
}

// A SectorHash keeps the first 16 of the 32 digest bytes.
SectorHash Half(const ChunkChecksum& digest) {
    SectorHash half;
    std::memcpy(half.data(), digest.data(), half.size());
    return half;
}

// 64 & 63 = 0, so 64 passes; 96 & 95 = 64 fails; zero is excluded apart because 0 & (0 - 1) is
// also 0.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The amendment's binding: half SHA-256 of the record's checksum and the
// amendment's first 24 bytes.
SectorHash AmendmentBinding(const ChunkChecksum& record, std::span<const uint8_t> front) {
    return Half(Sha256(record, front));
}

}  // namespace

SectorHash HashSector(std::span<const uint8_t> sector) { return Half(Sha256(sector)); }

void HashSectors(std::span<const uint8_t> sectors, uint32_t sectorSize, std::span<SectorHash> out) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Stops at whichever runs out first, slots or whole sectors: 3 slots over 1280 bytes of
    // 512-byte sectors yield 2 hashes, the partial sector is ignored and the third slot keeps its
    // value.
    for (size_t i = 0; i < out.size() && (i + 1) * sectorSize <= sectors.size(); ++i) {
        out[i] = Half(Sha256With(context, sectors.subspan(i * sectorSize, sectorSize)));
    }
    EVP_MD_CTX_free(context);
}

bool IsChunkBatch(const ChunkBatch& batch) {
    // firstSector <= UINT64_MAX - count keeps firstSector + count from wrapping; a direction read
    // from disk that is neither 0 nor 1 fails here.
    return batch.sectorSize >= kMinChunkSectorSize && batch.sectorSize <= kMaxChunkSectorSize &&
           IsPowerOfTwo(batch.sectorSize) && batch.count >= 1 && batch.count <= kMaxChunkSectors &&
           batch.firstSector <= UINT64_MAX - batch.count &&
           (batch.direction == ChunkDirection::kUp || batch.direction == ChunkDirection::kDown);
}

std::vector<uint8_t> EncodeChunkRecord(const ChunkBatch& batch, std::span<const SectorHash> sourceHashes) {
    if (!IsChunkBatch(batch) || sourceHashes.size() != batch.count) return {};
    // For count 2 the record is 52 + 32 + 32 = 116 bytes; the checksum covers the first 84 and is
    // stored at bytes 84 to 115.
    std::vector<uint8_t> record(ChunkRecordSize(batch.count));
    uint8_t* at = record.data();
    std::memcpy(at, kMagic, sizeof kMagic);
    PutU32(at + 4, kChunkJournalVersion);
    PutU32(at + 8, batch.operation);
    PutU32(at + 12, uint32_t(batch.direction));
    PutU32(at + 16, batch.sectorSize);
    PutU32(at + 20, batch.count);
    PutU64(at + 24, batch.firstSector);
    std::memcpy(at + 32, batch.keyDigest.data(), kChunkKeyDigestSize);
    for (size_t i = 0; i < sourceHashes.size(); ++i) {
        std::memcpy(at + kChunkJournalHeadSize + i * kSectorHashSize, sourceHashes[i].data(), kSectorHashSize);
    }
    const size_t covered = record.size() - kChunkChecksumSize;
    const ChunkChecksum checksum = Sha256(std::span(record).first(covered));
    std::memcpy(at + covered, checksum.data(), checksum.size());
    return record;
}

std::array<uint8_t, kChunkAmendmentSize> EncodeChunkAmendment(const ChunkChecksum& record,
                                                              const ChunkAmendment& amendment) {
    std::array<uint8_t, kChunkAmendmentSize> bytes{};
    PutU64(bytes.data(), amendment.sector);
    std::memcpy(bytes.data() + 8, amendment.hash.data(), kSectorHashSize);
    // The binding is computed over bytes 0-23, so sector and hash must be written before it.
    const SectorHash binding = AmendmentBinding(record, std::span(bytes).first(24));
    std::memcpy(bytes.data() + 24, binding.data(), binding.size());
    return bytes;
}

ChunkJournalParse ParseChunkJournal(std::span<const uint8_t> bytes) {
    ChunkJournalParse parse;
    // 84 bytes, a record of no sectors, is the least the head can be read from; checking it before
    // reading offsets 8-51 keeps every read inside bytes.
    if (bytes.size() < ChunkRecordSize(0) || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
        GetU32(bytes.data() + 4) != kChunkJournalVersion) {
        return parse;
    }
    const uint8_t* at = bytes.data();
    ChunkBatch batch;
    batch.operation = GetU32(at + 8);
    batch.direction = ChunkDirection(GetU32(at + 12));
    batch.sectorSize = GetU32(at + 16);
    batch.count = GetU32(at + 20);
    batch.firstSector = GetU64(at + 24);
    std::memcpy(batch.keyDigest.data(), at + 32, kChunkKeyDigestSize);
    // The size check uses the count just read, so a record shorter than its own count is torn, not
    // read past.
    if (!IsChunkBatch(batch) || bytes.size() < ChunkRecordSize(batch.count)) return parse;
    const size_t covered = ChunkRecordSize(batch.count) - kChunkChecksumSize;
    const ChunkChecksum checksum = Sha256(bytes.first(covered));
    if (std::memcmp(checksum.data(), at + covered, kChunkChecksumSize) != 0) return parse;

    ChunkJournal& journal = parse.journal;
    journal.batch = batch;
    journal.checksum = checksum;
    journal.sourceHashes.resize(batch.count);
    for (size_t i = 0; i < batch.count; ++i) {
        std::memcpy(journal.sourceHashes[i].data(), at + kChunkJournalHeadSize + i * kSectorHashSize, kSectorHashSize);
    }
    std::span<const uint8_t> rest = bytes.subspan(covered + kChunkChecksumSize);
    // Trailing bytes fewer than 40 are ignored and leave the journal valid.
    for (; rest.size() >= kChunkAmendmentSize; rest = rest.subspan(kChunkAmendmentSize)) {
        const SectorHash binding = AmendmentBinding(checksum, rest.first(24));
        ChunkAmendment amendment;
        amendment.sector = GetU64(rest.data());
        std::memcpy(amendment.hash.data(), rest.data() + 8, kSectorHashSize);
        const bool bound = std::memcmp(binding.data(), rest.data() + 24, kSectorHashSize) == 0;
        // Written as a difference so firstSector + count is never formed: with firstSector 100 and
        // count 8, sectors 100 to 107 pass.
        const bool inBatch =
            amendment.sector >= batch.firstSector && amendment.sector - batch.firstSector < batch.count;
        // A bound amendment for a sector outside the batch is damage even when it is last; only an
        // unbound last one is dropped by the break, keeping the amendments before it.
        if (bound && inBatch) {
            journal.amendments.push_back(amendment);
            continue;
        }
        // Only the last amendment can have been cut while it was appended.
        if (!bound && rest.size() < 2 * kChunkAmendmentSize) break;
        parse.status = ChunkJournalStatus::kDamaged;
        // A damaged journal is returned empty, so callers cannot act on any of its fields.
        parse.journal = {};
        return parse;
    }
    parse.status = ChunkJournalStatus::kValid;
    return parse;
}

}  // namespace cv::volume
