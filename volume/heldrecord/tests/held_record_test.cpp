// The record of what an image file held: its layout, what is refused as no
// record, the unit chosen for a file's size, and forgetting punched ranges.
#include "volume/heldrecord/held_record.h"

#include <gtest/gtest.h>

namespace cv::volume {
namespace {

HeldRecord Sample() {
    HeldRecord record;
    // 41060 bytes round up to 11 units, so two bytes of bits.
    record.heldSize = 10 * 4096 + 100;  // 11 units of 4 KiB
    record.unitShift = 12;
    // Units 0, 2, 5 and 7 are written in the first byte, and units 9 and 10 in the second.
    record.units = {0b10100101, 0b00000110};
    return record;
}

TEST(HeldRecord, TheLayoutIsFixedAndReadsBack) {
    const std::vector<uint8_t> bytes = EncodeHeldRecord(Sample());
    // 41060 = 0xA064, so the held size reads 0x64, 0xA0 little-endian.
    const std::vector<uint8_t> expected = {'C',  'V', 'H', 'R', 12, 0, 0, 0,          0x64,
                                           0xA0, 0,   0,   0,   0,  0, 0, 0b10100101, 0b00000110};
    EXPECT_EQ(bytes, expected);
    const std::optional<HeldRecord> back = DecodeHeldRecord(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->heldSize, Sample().heldSize);
    for (uint64_t unit = 0; unit < 12; ++unit) EXPECT_EQ(back->Written(unit), Sample().Written(unit)) << unit;
    EXPECT_TRUE(back->Written(10));
    EXPECT_FALSE(back->Written(11)) << "past the held size";
}

TEST(HeldRecord, AnythingElseIsNoRecord) {
    const std::vector<uint8_t> good = EncodeHeldRecord(Sample());
    struct Case {
        const char* what;
        size_t at;  // the byte changed, or the length kept when `cut`
        uint8_t value;
        bool cut;
    };
    for (const Case& c :
         {Case{"short", 15, 0, true}, Case{"a bit map cut", 17, 0, true}, Case{"another magic", 0, 'X', false},
          Case{"a unit under 4 KiB", 4, 11, false}, Case{"a unit past 2^62", 4, 63, false},
          Case{"more units than bits", 10, 1, false}, Case{"past the units' bound", 13, 1, false}}) {
        std::vector<uint8_t> bytes = good;
        if (c.cut) {
            bytes.resize(c.at);
        } else {
            bytes[c.at] = c.value;
        }
        EXPECT_FALSE(DecodeHeldRecord(bytes.data(), bytes.size())) << c.what;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(DecodeHeldRecord(longer.data(), longer.size())) << "trailing bytes";
}

TEST(HeldRecord, TheUnitGrowsSoThatAnyFileFitsTheBound) {
    EXPECT_EQ(HeldRecordShiftFor(0), 12u);
    // Shift 12 lasts while the file fits the unit bound in 4 KiB units; one byte more needs the
    // next shift.
    EXPECT_EQ(HeldRecordShiftFor(kMaxHeldRecordUnits * 4096), 12u);
    EXPECT_EQ(HeldRecordShiftFor(kMaxHeldRecordUnits * 4096 + 1), 13u);
    EXPECT_EQ(HeldRecordShiftFor(uint64_t{1} << 40), 26u);
    EXPECT_LE(HeldRecordShiftFor(UINT64_MAX), 62u);
}

TEST(HeldRecord, ForgettingARangeClearsEveryUnitItMeets) {
    HeldRecord record = Sample();
    // Units 0 to 10 all set: 8 bits in the first byte, 3 in the second.
    record.units = {0xFF, 0x07};
    record.Forget(4096 + 1, 3 * 4096);     // units 1 and 2
    record.Forget(10 * 4096, UINT64_MAX);  // the last, cut by the held size
    record.Forget(5 * 4096, 5 * 4096);     // empty
    // Clearing units 1, 2 and 10 leaves 0b11111001 and 0b00000011.
    EXPECT_EQ(record.units, (std::vector<uint8_t>{0b11111001, 0b00000011}));
}

}  // namespace
}  // namespace cv::volume
