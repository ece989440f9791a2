// Fields of packed records: values at unaligned offsets, wide text fields
// that must hold their terminator, and counted names.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/base/record_fields.h"

namespace cv {
namespace {

// The record is zero-filled, so a byte the put calls skip reads back as 0.
TEST(RecordFieldsTest, ValuesLieLittleEndianAtUnalignedOffsets) {
    std::vector<uint8_t> record(16, 0);
    PutFieldValue<uint16_t>(record.data(), 1, 0x0201);
    PutFieldValue<uint64_t>(record.data(), 3, 0x0A09080706050403ull);
    const uint8_t guid[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    // With no type argument the value's own type sets the width, four bytes here.
    PutFieldValue(record.data(), 11, guid);  // an array field: its own size
    // Byte 0 is untouched; 0x0201 puts 01 02 at offsets 1 and 2; the 64-bit value puts 03 to 0A at
    // offsets 3 to 10; the array fills 11 to 14; byte 15 stays 0.
    const std::vector<uint8_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xAA, 0xBB, 0xCC, 0xDD, 0};
    EXPECT_EQ(record, expected);
    EXPECT_EQ(FieldValue<uint16_t>(record, 1), 0x0201);
    EXPECT_EQ(FieldValue<uint64_t>(record.data(), 3), 0x0A09080706050403ull);
    // The extra parentheses keep the comma in the template argument from splitting the macro's
    // arguments.
    EXPECT_EQ((FieldValue<std::array<uint8_t, 4>>(record, 11)), (std::array<uint8_t, 4>{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST(RecordFieldsTest, TextFieldsHoldTheirTerminator) {
    const struct {
        const char* name;
        std::u16string text;
        size_t characters;
        bool fits;
    } cases[] = {
        {"empty", u"", 1, true},
        {"one short of the field", u"abc", 4, true},
        {"no room for the terminator", u"abcd", 4, false},
    };
    for (const auto& c : cases) {
        // A 2-byte prefix plus two bytes per character, filled with 0xEE so any byte a write
        // touches shows.
        std::vector<uint8_t> record(2 + 2 * c.characters, 0xEE);
        // "abcd" in a four-character field fails because the terminator would need a fifth unit.
        EXPECT_EQ(PutFieldText(record.data(), {2, c.characters}, c.text), c.fits) << c.name;
        std::u16string read;
        if (c.fits) {
            EXPECT_TRUE(FieldText(record, {2, c.characters}, read)) << c.name;
            EXPECT_EQ(read, c.text) << c.name;
        } else {
            EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0xEE)) << c.name << ": nothing written";
        }
    }
}

TEST(RecordFieldsTest, AnUnterminatedOrCutFieldIsRefusedWithWhatItHolds) {
    std::vector<uint8_t> record(8, 0);
    PutFieldChars(record.data(), 0, u"wxyz");  // no terminator: the field is full
    std::u16string read;
    EXPECT_FALSE(FieldText(record, {0, 4}, read));
    EXPECT_EQ(read, u"wxyz");
    // Five bytes hold two whole units and half of a third, so only "wx" is read.
    EXPECT_FALSE(FieldText({record.data(), 5}, {0, 4}, read)) << "a record cut short";
    EXPECT_EQ(read, u"wx");
    // The offset is in bytes: offset 2 is the second unit, giving "xy".
    EXPECT_EQ(FieldChars(record.data(), 2, 2), u"xy");
}

}  // namespace
}  // namespace cv
