// Damaged hive files: each row derives a damaged copy of one good hive and
// names what parsing it must give. A hive that parses must also write back
// to text that parses to the same hive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry/hive_text.h"
#include "tests/support/damage.h"
#include "tests/support/test_names.h"

namespace cv::reg::detail {
namespace {

using namespace cv::testing;

// Builds the good hive through FormatHive, so each row damages exactly what the formatter writes;
// the resulting text is shown below.
Bytes GoodHive() {
    KeyNode root;
    KeyNode& key = root.FindOrAddChild("Software").FindOrAddChild("Cryvane");
    key.PutValue("Count", kDword, {0x2A, 0, 0, 0});
    key.PutValue("Size", kQword, {0, 0, 0, 0, 1, 0, 0, 0});
    // The quote and the stored terminator exercise the \" and \0 escapes.
    key.PutValue("Name", kSz, {'a', '"', 'b', 0});
    key.PutValue("Blob", kBinary, {0xDE, 0xAD});
    const std::string text = FormatHive(root);
    return Bytes(text.begin(), text.end());
}

// Cryvane Registry 1
// [Software]
// [Software\Cryvane]
// "Count"=dword:0000002a
// "Size"=qword:0000000100000000
// "Name"=str(1):"a\"b\0"
// "Blob"=hex(3):de,ad
const Bytes kGood = GoodHive();

// Rows locate fields by a marker in the good text instead of by counted offsets.
size_t At(std::string_view what) { return OffsetOf(kGood, what); }

// Defaults match the good hive, so most rows give only ok and the value count. values is 0 when
// the key below Software is absent.
struct Parsed {
    bool ok;
    size_t values = 0;      // in [Software\Cryvane]
    uint32_t count = 0x2A;  // the data of "Count"
    size_t blobBytes = 2;   // the length of "Blob"
};

struct Row {
    const char* name;
    Damage damage;
    Parsed expected;
};

// Each is one byte past its limit, 16383 for a value name and 255 for a key name; substr(1) gives
// names exactly at the limit.
const std::string kLongName(16384, 'n');
const std::string kLongKey(256, 'k');

// The header is 18 bytes, so truncating there keeps it without its line end and parses as an empty
// hive. The key name at its limit replaces the key below Software, so values is 0. Flipping bit 0
// of the '2' in 2a makes Count 0x3A. "count" clashes with "Count" because names compare
// case-insensitively.
const Row kRows[] = {
    // Truncated at each field boundary.
    {"empty file", Truncate(0), {false}},
    {"header cut short", Truncate(10), {false}},
    {"header without its line end", Truncate(18), {true, 0}},
    {"key section without its bracket", Truncate(At("]\n\"Count")), {false}},
    {"value name cut", Truncate(At("\"Count\"") + 3), {false}},
    {"cut after the equals sign", Truncate(At("dword:")), {false}},
    {"dword cut short", Truncate(At("dword:") + 10), {false}},
    {"cut at a line end", Truncate(At("\"Size\"")), {true, 1}},
    {"string cut inside its quotes", Truncate(At("str(1):") + 10), {false}},
    {"binary list cut after a comma", DropTail(3), {false}},
    // The format holds no lengths: a list cut after a whole byte is a shorter value.
    {"binary list cut after a whole byte", DropTail(4), {true, 4, 0x2A, 1}},
    // Number fields at 0, at their maximum and one past.
    {"dword at zero", Replace("dword:0000002a", "dword:00000000"), {true, 4, 0}},
    {"dword at its maximum", Replace("dword:0000002a", "dword:ffffffff"), {true, 4, 0xFFFFFFFF}},
    {"dword one digit past", Replace("dword:0000002a", "dword:100000000"), {false}},
    {"qword at its maximum", Replace("qword:0000000100000000", "qword:ffffffffffffffff"), {true, 4}},
    {"qword one digit past", Replace("qword:0000000100000000", "qword:10000000000000000"), {false}},
    {"type number at zero", Replace("hex(3)", "hex(0)"), {true, 4}},
    {"type number at its maximum", Replace("hex(3)", "hex(4294967295)"), {true, 4}},
    {"type number past 32 bits", Replace("hex(3)", "hex(4294967296)"), {false}},
    {"type number past 64 bits", Replace("str(1)", "str(18446744073709551617)"), {false}},
    {"negative type number", Replace("hex(3)", "hex(-1)"), {false}},
    {"hex escape cut short", Replace("\\0\"", "\\x0\""), {false}},
    {"value name at its limit", Replace("\"Name\"", "\"" + kLongName.substr(1) + "\""), {true, 4}},
    {"value name past its limit", Replace("\"Name\"", "\"" + kLongName + "\""), {false}},
    {"key name at its limit", Replace("\\Cryvane]", "\\" + kLongKey.substr(1) + "]"), {true, 0}},
    {"key name past its limit", Replace("\\Cryvane]", "\\" + kLongKey + "]"), {false}},
    // Flipped bits.
    {"header letter flipped", FlipBit(0, 5), {false}},
    {"section bracket flipped", FlipBit(At("[Software\\Cryvane]"), 1), {false}},
    {"hex digit flipped", FlipBit(At("2a\n"), 0), {true, 4, 0x3A}},
    {"line end flipped", FlipBit(At("\n\"Size\""), 5), {false}},
    {"value name now given twice", Replace("\"Size\"", "\"count\""), {false}},
};

class DamagedHive : public ::testing::TestWithParam<Row> {};

TEST_P(DamagedHive, ParsesOnlyWhatItHolds) {
    const Row& row = GetParam();
    // Each row damages its own copy of the good bytes.
    const Bytes bytes = row.damage(kGood);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    KeyNode root;
    std::string error;
    // On a mismatch the parser's message is printed.
    ASSERT_EQ(ParseHive(text, root, error), row.expected.ok) << error;
    if (!row.expected.ok) {
        EXPECT_FALSE(error.empty());
        // A failed parse must leave root empty, never a partial tree.
        EXPECT_TRUE(root.children.empty() && root.values.empty());
        return;
    }
    KeyNode again;
    // Formatting the parsed tree and parsing it again must give identical text, so whatever the
    // parser accepts, the formatter can reproduce.
    ASSERT_TRUE(ParseHive(FormatHive(root), again, error)) << error;
    EXPECT_EQ(FormatHive(again), FormatHive(root));
    // A missing key counts as zero values, which the renamed-key row relies on.
    KeyNode* key = WalkKeyPath(root, {"Software", "Cryvane"}, false);
    const size_t values = key != nullptr ? key->values.size() : 0;
    ASSERT_EQ(values, row.expected.values);
    // Count and Blob are checked only when all four values survived, which leaves out the cut
    // rows.
    if (values == 4) {
        uint32_t count = 0;
        ASSERT_EQ(key->FindValue("Count")->data.size(), sizeof(count));
        std::memcpy(&count, key->FindValue("Count")->data.data(), sizeof(count));
        EXPECT_EQ(count, row.expected.count);
        EXPECT_EQ(key->FindValue("Blob")->data.size(), row.expected.blobBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedHive, ::testing::ValuesIn(kRows), CV_TABLE_NAMES);

}  // namespace
}  // namespace cv::reg::detail
