// The 40-byte index record of the USB plug-in, byte for byte.
#include <gtest/gtest.h>

#include "tokenplugins/cvrusk/index_record.h"

namespace cvt::rusk {
namespace {

TEST(RuskIndexRecordTest, RecordsAreLaidOutLittleEndianWithANulTerminatedName) {
    // The flag word 0x01020304 must follow the signature as 04 03 02 01, and only zeros may follow
    // the 4-byte name up to byte 39.
    const auto bytes = EncodeIndexRecord({0x01020304, "Ikey"});
    const std::array<uint8_t, 12> head = {0x78, 0x49, 0x23, 0x98, 0x04, 0x03, 0x02, 0x01, 'I', 'k', 'e', 'y'};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + 12, bytes.end(), [](uint8_t b) { return b == 0; }));
    // Starts at kSize so the check shows that decoding resets it to kNone.
    RecordProblem problem = RecordProblem::kSize;
    const auto decoded = DecodeIndexRecord(bytes, &problem);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->flags, 0x01020304u);
    EXPECT_EQ(decoded->name, "Ikey");
    EXPECT_EQ(problem, RecordProblem::kNone);
}

TEST(RuskIndexRecordTest, FilesOfAnotherLengthOrSignatureAreNoRecordsAndNamesStopAtByte31) {
    auto bytes = EncodeIndexRecord({0, ""});
    // Bytes 8 to 39 are all 'N' with no terminator, yet decoding stops after 31.
    std::fill(bytes.begin() + 8, bytes.end(), 'N');
    RecordProblem problem = RecordProblem::kNone;
    EXPECT_EQ(DecodeIndexRecord(bytes, &problem)->name, std::string(31, 'N'));
    // A 40-character name is cut to 31 bytes when encoded, so byte 39 stays zero.
    EXPECT_EQ(EncodeIndexRecord({0, std::string(40, 'L')})[39], 0);

    const std::vector<uint8_t> shortFile(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(DecodeIndexRecord(shortFile, &problem));
    EXPECT_EQ(problem, RecordProblem::kSize);
    // Flipping one bit of the first byte breaks the signature but keeps the length.
    bytes[0] ^= 1;
    EXPECT_FALSE(DecodeIndexRecord(bytes, &problem));
    EXPECT_EQ(problem, RecordProblem::kSignature);
}

}  // namespace
}  // namespace cvt::rusk
