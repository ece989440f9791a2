// The header journal's format: what the writer encodes, what the reader takes
// and every damage it refuses; and the fuzz target's seeds.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/damage.h"
#include "tests/support/fuzz_seeds.h"
#include "volume/headerfile/header_journal.h"
#include "tests/support/image_folder.h"

namespace cv::volume::testing {
namespace {

using cv::testing::Damage;

// Old and new blocks come from different seeds (1 and 2), so a parse that swapped or mixed them
// would show; the default of 512 bytes is the size the damage offsets in DamagedJournalsAreRefused
// assume.
Bytes GoodJournal(size_t length = 512) { return EncodeHeaderJournal(RandomBytes(length, 1), RandomBytes(length, 2)); }

TEST(HeaderJournal, LayoutAndRoundTrip) {
    for (size_t length : {512u, 1024u, 8192u}) {
        const Bytes oldBlock = RandomBytes(length, 1), newBlock = RandomBytes(length, 2);
        const Bytes journal = EncodeHeaderJournal(oldBlock, newBlock);
        // A 16-byte head, both blocks and a 32-byte digest: for 512-byte blocks that is 16 + 1024
        // + 32 = 1072 bytes.
        ASSERT_EQ(journal.size(), 16 + 2 * length + 32);
        EXPECT_EQ(std::string(journal.begin(), journal.begin() + 4), "CVHJ");
        // After the magic come three little-endian words: version 1, the block length (8192 gives
        // the bytes 0x00, 0x20) and a reserved word of zero.
        EXPECT_EQ(Bytes(journal.begin() + 4, journal.begin() + 16),
                  (Bytes{1, 0, 0, 0, uint8_t(length), uint8_t(length >> 8), 0, 0, 0, 0, 0, 0}));
        const auto parsed = ParseHeaderJournal(journal);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(Bytes(parsed->oldBlock.begin(), parsed->oldBlock.end()), oldBlock);
        EXPECT_EQ(Bytes(parsed->newBlock.begin(), parsed->newBlock.end()), newBlock);
    }
    // Blocks the writer never writes have no journal.
    for (size_t length : {0u, 511u, 513u, 8704u}) {
        // 511 and 513 are not multiples of 512, and 8704 is a multiple of 512 that is larger than
        // 8192, so the length is bounded above as well.
        EXPECT_TRUE(EncodeHeaderJournal(Bytes(length), Bytes(length)).empty()) << length;
    }
    // Two blocks of different lengths also give no journal.
    EXPECT_TRUE(EncodeHeaderJournal(Bytes(512), Bytes(1024)).empty());
}

TEST(HeaderJournal, DamagedJournalsAreRefused) {
    using namespace cv::testing;
    const struct {
        const char* name;
        Damage damage;
    } cases[] = {
        {"empty", Truncate(0)},
        {"head only", Truncate(16)},
        {"truncated in the new block", Truncate(16 + 512 + 100)},
        {"digest cut short", DropTail(1)},
        {"a byte too many", PadTo(16 + 1024 + 33)},
        {"magic", FlipBit(0, 0)},
        {"version 0", SetLittleEndian<uint32_t>(4, 0)},
        {"version 2", SetLittleEndian<uint32_t>(4, 2)},
        {"length 0", SetLittleEndian<uint32_t>(8, 0)},
        {"length 1024 for 512-byte blocks", SetLittleEndian<uint32_t>(8, 1024)},
        {"length not a multiple of 512", SetLittleEndian<uint32_t>(8, 511)},
        {"length past 32 bits", SetLittleEndian<uint32_t>(8, 0xFFFFFE00u)},
        {"reserved word", SetLittleEndian<uint32_t>(12, 1)},
        {"old block", FlipBit(16, 3)},
        {"new block", FlipBit(16 + 512 + 511, 7)},
        {"digest", FlipBit(16 + 1024 + 31, 0)},
    };
    // With 512-byte blocks the old block starts at 16, the new one at 528 and the digest at 1040,
    // which is where the rows above aim. The row with 0xFFFFFE00 is a multiple of 512, so the
    // parser must check more than divisibility.
    const Bytes good = GoodJournal();
    ASSERT_TRUE(ParseHeaderJournal(good));
    // Each row damages the same good journal, so any refusal comes from that row's damage alone.
    for (const auto& row : cases) EXPECT_FALSE(ParseHeaderJournal(row.damage(good))) << row.name;
}

TEST(HeaderJournal, FuzzSeedsAreJournals) {
    const auto folder = cv::testing::SeedFolder("volume/headerfile/fuzz/corpus");
    // When seeds are being written, the two journals are regenerated first; the checks below then
    // run over whatever the corpus folder holds.
    if (cv::testing::WritingFuzzSeeds()) {
        cv::testing::WriteSeed(folder, "journal_512.bin", GoodJournal(512));
        cv::testing::WriteSeed(folder, "journal_1024.bin", GoodJournal(1024));
    }
    const auto seeds = cv::testing::ReadSeeds(folder);
    ASSERT_FALSE(seeds.empty());
    // Every seed must parse, so the fuzz target starts from valid journals.
    for (const auto& [name, bytes] : seeds) EXPECT_TRUE(ParseHeaderJournal(bytes)) << name;
}

}  // namespace
}  // namespace cv::volume::testing
