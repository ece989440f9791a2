// The chunk journal's format: a record and its amendments read back, and a
// damaged-input table (truncated, mis-summed, out-of-range fields, foreign
// or misplaced amendments, a torn last amendment).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "tests/support/damage.h"
#include "tests/support/fuzz_seeds.h"
#include "volume/partition/chunk_journal.h"

namespace cv::volume::testing {
namespace {

using cv::testing::Bytes;
using cv::testing::Damage;

// A first sector above 2^32, so cutting it, or an amendment's sector built from it, to 32 bits
// would change what parses back.
constexpr uint64_t kFirst = 0x1'0000'0000ull;  // past 32 bits

// Defaults to 4 sectors to match Hashes(4) and ChunkRecordSize(4), used throughout.
ChunkBatch Batch(uint32_t count = 4) {
    ChunkBatch batch;
    batch.operation = 1160;
    batch.direction = ChunkDirection::kUp;
    batch.sectorSize = 512;
    batch.count = count;
    batch.firstSector = kFirst;
    for (size_t i = 0; i < batch.keyDigest.size(); ++i) batch.keyDigest[i] = uint8_t(i * 3);
    return batch;
}

// Sector i is 512 bytes all equal to i, so the four hashes differ.
std::vector<SectorHash> Hashes(uint32_t count) {
    std::vector<SectorHash> hashes(count);
    for (uint32_t i = 0; i < count; ++i) hashes[i] = HashSector(Bytes(512, uint8_t(i)));
    return hashes;
}

// The record's checksum is its last kChunkChecksumSize bytes. Each amendment carries it to say
// which record it belongs to.
ChunkChecksum ChecksumOf(const Bytes& record) {
    ChunkChecksum checksum;
    std::copy(record.end() - kChunkChecksumSize, record.end(), checksum.begin());
    return checksum;
}

// An amendment saying `sector` now holds 512 bytes of `fill`, bound to the record whose checksum
// is given.
void Append(Bytes& journal, const ChunkChecksum& record, uint64_t sector, uint8_t fill) {
    const auto amendment = EncodeChunkAmendment(record, {sector, HashSector(Bytes(512, fill))});
    journal.insert(journal.end(), amendment.begin(), amendment.end());
}

// The record of Batch(), with amendments for its sectors 1 and 3.
Bytes GoodJournal() {
    // Amendments in written order, sector 1 before sector 3. The test below checks the second is
    // sector 3.
    Bytes journal = EncodeChunkRecord(Batch(), Hashes(4));
    const ChunkChecksum checksum = ChecksumOf(journal);
    Append(journal, checksum, kFirst + 1, 0xA1);
    Append(journal, checksum, kFirst + 3, 0xA3);
    return journal;
}

// A field of the head changed and the checksum made right again: the head's
// own checks must refuse it.
Damage Resummed(const Damage& damage) {
    // Keeps only the record (the amendments are dropped), applies the damage, then writes a fresh
    // SHA-256 of all bytes before the checksum into the checksum's place. A re-summed row that
    // parses is therefore valid with 0 amendments.
    return [damage](const Bytes& good) {
        Bytes bytes = damage(Bytes(good.begin(), good.begin() + ptrdiff_t(ChunkRecordSize(4))));
        const size_t covered = bytes.size() - kChunkChecksumSize;
        unsigned int size = 0;
        EVP_Digest(bytes.data(), covered, bytes.data() + covered, &size, EVP_sha256(), nullptr);
        return bytes;
    };
}

TEST(ChunkJournalTest, RecordAndAmendmentsReadBack) {
    const ChunkJournalParse parse = ParseChunkJournal(GoodJournal());
    ASSERT_EQ(parse.status, ChunkJournalStatus::kValid);
    EXPECT_EQ(parse.journal.batch, Batch());
    EXPECT_EQ(parse.journal.sourceHashes, Hashes(4));
    ASSERT_EQ(parse.journal.amendments.size(), 2u);
    EXPECT_EQ(parse.journal.amendments[1].sector, kFirst + 3);
    EXPECT_EQ(parse.journal.amendments[1].hash, HashSector(Bytes(512, 0xA3)));
    // A 52-byte head, 16 bytes per sector hash and a 32-byte checksum: for 32768 sectors, 52 +
    // 524288 + 32 = 524372 bytes.
    EXPECT_EQ(ChunkRecordSize(kMaxChunkSectors), 52u + 16u * 32768u + 32u);
}

// Sector hashes are the first half of each sector's SHA-256, one by one or
// many at once; a short output or input takes as many sectors as both hold.
TEST(ChunkJournalTest, SectorHashesAreHalfSha256) {
    const struct {
        uint32_t sectorSize;
        size_t bytes;
        size_t hashes;
        size_t filled;
    } rows[] = {{512, 3 * 512, 3, 3}, {4096, 2 * 4096, 2, 2}, {512, 4 * 512, 2, 2}, {512, 2 * 512 + 100, 4, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.sectorSize << " " << row.bytes << " " << row.hashes);
        Bytes sectors(row.bytes);
        // The i / 512 term makes each sector differ from the last. i * 7 alone repeats every 256
        // bytes, so every 512-byte sector would be alike.
        for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = uint8_t(i * 7 + i / 512);
        std::vector<SectorHash> hashes(row.hashes, SectorHash{});
        HashSectors(sectors, row.sectorSize, hashes);
        for (size_t i = 0; i < row.hashes; ++i) {
            if (i >= row.filled) {
                EXPECT_EQ(hashes[i], SectorHash{}) << i;
                continue;
            }
            const Bytes sector(sectors.begin() + ptrdiff_t(i * row.sectorSize),
                               sectors.begin() + ptrdiff_t((i + 1) * row.sectorSize));
            uint8_t digest[32];
            unsigned int size = 0;
            ASSERT_EQ(EVP_Digest(sector.data(), sector.size(), digest, &size, EVP_sha256(), nullptr), 1);
            // Only the hash's own length of the 32-byte digest is compared, the first half.
            EXPECT_EQ(std::memcmp(hashes[i].data(), digest, hashes[i].size()), 0) << i;
            EXPECT_EQ(hashes[i], HashSector(sector)) << i;
        }
    }
}

TEST(ChunkJournalTest, EncoderRefusesBatchesOutOfRange) {
    struct Row {
        const char* name;
        void (*change)(ChunkBatch&);
    };
    const Row rows[] = {
        {"no sectors", [](ChunkBatch& b) { b.count = 0; }},
        {"too many sectors", [](ChunkBatch& b) { b.count = kMaxChunkSectors + 1; }},
        {"sector size 256", [](ChunkBatch& b) { b.sectorSize = 256; }},
        {"sector size 520", [](ChunkBatch& b) { b.sectorSize = 520; }},
        {"sector size 128 KiB", [](ChunkBatch& b) { b.sectorSize = 131072; }},
        {"past sector 2^64", [](ChunkBatch& b) { b.firstSector = UINT64_MAX - 2; }},
        {"direction 2", [](ChunkBatch& b) { b.direction = ChunkDirection(2); }},
    };
    for (const Row& row : rows) {
        ChunkBatch batch = Batch();
        row.change(batch);
        // Hash counts up to 64 follow the batch's count, so for "no sectors" the hashes match and
        // only the count is out of range. "past sector 2^64" starts at UINT64_MAX - 2, and 4
        // sectors run past the last sector number.
        EXPECT_TRUE(EncodeChunkRecord(batch, Hashes(batch.count <= 64 ? batch.count : 4)).empty()) << row.name;
    }
    // A batch in range with 3 hashes for its 4 sectors.
    EXPECT_TRUE(EncodeChunkRecord(Batch(), Hashes(3)).empty()) << "hashes of another count";
}

struct DamageRow {
    const char* name;
    Damage damage;
    ChunkJournalStatus status;
    // Read only for kValid rows.
    size_t amendments = 0;  // kValid: how many are kept
};

TEST(ChunkJournalTest, DamagedJournals) {
    using namespace cv::testing;
    const Bytes good = GoodJournal();
    // 52 + 4 * 16 + 32 = 148 bytes. The rows' offsets follow from this: 30 lies in the head, 52 +
    // 20 and 60 in the hashes, and 4, 8, 12, 16, 20 and 24 are the head fields the rows overwrite.
    const size_t record = ChunkRecordSize(4);
    const ChunkChecksum checksum = ChecksumOf(Bytes(good.begin(), good.begin() + ptrdiff_t(record)));
    // One hash bit changed, so its checksum differs and amendments bound to it belong to another
    // record.
    const Bytes otherRecord = EncodeChunkRecord(Batch(), [] {
        auto hashes = Hashes(4);
        hashes[0][0] ^= 1;
        return hashes;
    }());
    const DamageRow rows[] = {
        {"as written", [](const Bytes& b) { return b; }, ChunkJournalStatus::kValid, 2},
        {"empty", Truncate(0), ChunkJournalStatus::kTorn},
        {"inside the head", Truncate(30), ChunkJournalStatus::kTorn},
        {"inside the hashes", Truncate(52 + 20), ChunkJournalStatus::kTorn},
        {"a byte short of the checksum", Truncate(record - 1), ChunkJournalStatus::kTorn},
        {"record only", Truncate(record), ChunkJournalStatus::kValid, 0},
        {"a hash bit flipped", FlipBit(60, 2), ChunkJournalStatus::kTorn},
        {"checksum bit flipped", FlipBit(record - 1, 7), ChunkJournalStatus::kTorn},
        {"bad magic", FlipBit(0, 0), ChunkJournalStatus::kTorn},
        {"version 2", SetLittleEndian<uint32_t>(4, 2), ChunkJournalStatus::kTorn},
        {"count past the file", SetLittleEndian<uint32_t>(20, 5), ChunkJournalStatus::kTorn},
        {"count too large", SetLittleEndian<uint32_t>(20, kMaxChunkSectors + 1), ChunkJournalStatus::kTorn},
        {"operation changed, re-summed", Resummed(SetLittleEndian<uint32_t>(8, 1161)), ChunkJournalStatus::kValid, 0},
        {"direction 2 re-summed", Resummed(SetLittleEndian<uint32_t>(12, 2)), ChunkJournalStatus::kTorn},
        {"sector size 520 re-summed", Resummed(SetLittleEndian<uint32_t>(16, 520)), ChunkJournalStatus::kTorn},
        {"range past 2^64 re-summed", Resummed(SetLittleEndian<uint64_t>(24, UINT64_MAX - 1)),
         ChunkJournalStatus::kTorn},
        {"last amendment torn", DropTail(1), ChunkJournalStatus::kValid, 1},
        {"last amendment half there", DropTail(20), ChunkJournalStatus::kValid, 1},
        {"last amendment mis-summed", FlipBit(good.size() - 1, 0), ChunkJournalStatus::kValid, 1},
        {"first amendment mis-summed", FlipBit(record + 39, 0), ChunkJournalStatus::kDamaged},
        {"an amendment's sector changed", SetLittleEndian<uint64_t>(record, kFirst + 2), ChunkJournalStatus::kDamaged},
        {"amendment of another record",
         [&](const Bytes& b) {
             // The foreign amendment comes first and a good one follows, so it is not a torn end
             // and the whole is damaged.
             Bytes bytes(b.begin(), b.begin() + ptrdiff_t(record));
             Append(bytes, ChecksumOf(otherRecord), kFirst, 1);
             Append(bytes, checksum, kFirst, 2);
             return bytes;
         },
         ChunkJournalStatus::kDamaged},
        {"amendment outside the batch",
         [&](const Bytes& b) {
             Bytes bytes(b.begin(), b.begin() + ptrdiff_t(record));
             // kFirst + 4 is one past the batch's four sectors.
             Append(bytes, checksum, kFirst + 4, 1);
             return bytes;
         },
         ChunkJournalStatus::kDamaged},
        {"garbage after the amendments", PadTo(good.size() + 2 * kChunkAmendmentSize, 0x5A),
         ChunkJournalStatus::kDamaged},
    };
    // Expected outcomes: a cut in the record is torn; a broken last amendment is dropped and the
    // rest kept; a bad amendment followed by more bytes, or one outside or foreign to the record,
    // is damaged. Operation 1161 parses, since only its fields' own range is checked.
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ChunkJournalParse parse = ParseChunkJournal(row.damage(good));
        EXPECT_EQ(parse.status, row.status);
        if (row.status == ChunkJournalStatus::kValid) {
            EXPECT_EQ(parse.journal.amendments.size(), row.amendments);
        } else {
            // A parse that is not valid carries no source hashes, so no caller can act on part of
            // a record.
            EXPECT_TRUE(parse.journal.sourceHashes.empty());
        }
    }
}

TEST(ChunkJournalTest, FuzzSeedsAreValidJournals) {
    // Every seed file in the corpus folder must parse as a valid journal.
    const auto seeds = cv::testing::ReadSeeds(cv::testing::SeedFolder("volume/partition/fuzz/chunk_corpus"));
    ASSERT_FALSE(seeds.empty());
    for (const auto& [name, bytes] : seeds) {
        EXPECT_EQ(ParseChunkJournal(bytes).status, ChunkJournalStatus::kValid) << name;
    }
}

}  // namespace
}  // namespace cv::volume::testing
