// The card's commands byte for byte, and what each status word means.
#include <gtest/gtest.h>

#include <functional>

#include "tokenplugins/cvcsp/apdu.h"
#include "tokenplugins/cvcsp/status_words.h"
#include "tokenplugins/cvcsp/tests/hex.h"

namespace cvt::cvcsp {
namespace {

using test::Hex;

// Runs one builder against a buffer of kMaxCommandSize bytes and returns only the bytes it wrote.
// A comparison therefore checks the command's length as well as its contents, and surplus trailing
// bytes show up as a mismatch.
std::vector<uint8_t> Built(const std::function<void(CommandBuffer&)>& build) {
    std::vector<uint8_t> storage(kMaxCommandSize);
    CommandBuffer command(storage.data(), storage.size());
    build(command);
    return {command.data(), command.data() + command.size()};
}

// Each row pairs one builder call with the exact bytes it must produce. Some rows also pin down
// where long arguments are cut: a folder name to 16 bytes and a PIN to 8 bytes. Bytes past those
// limits must not appear in the command.
TEST(CardCommands, AreByteExact) {
    const struct {
        const char* what;
        std::function<void(CommandBuffer&)> build;
        const char* bytes;
    } cases[] = {
        {"select master", [](CommandBuffer& c) { SelectFolderById(c, 0x3F00); }, "00 A4 00 00 00 00 02 3F 00 00 00"},
        {"select by name", [](CommandBuffer& c) { SelectFolderByName(c, "ASEPKCS"); },
         "00 A4 04 00 00 00 07 41 53 45 50 4B 43 53 00 00"},
        {"select file", [](CommandBuffer& c) { SelectFileById(c, 0x1112); }, "00 A4 02 00 00 00 02 11 12 00 00"},
        {"activate", [](CommandBuffer& c) { ActivateFile(c, "CV"); }, "00 44 04 00 00 00 02 43 56 00 00"},
        {"folder name cut to 16", [](CommandBuffer& c) { SelectFolderByName(c, "ABCDEFGHIJKLMNOPQ"); },
         "00 A4 04 00 00 00 10 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 00 00"},
        {"get data", [](CommandBuffer& c) { GetData(c); }, "00 CA 01 13 00 00 00"},
        {"read binary", [](CommandBuffer& c) { ReadBinary(c, 0xFFFF); }, "00 B0 00 00 00 FF FF"},
        {"write binary",
         [](CommandBuffer& c) {
             // WriteBinaryHeader writes only the command header with its length field. The single
             // data byte is appended by hand after it, so the header and the body are checked
             // together.
             WriteBinaryHeader(c, 0x012F);
             c.Byte(0xAA);
         },
         "00 D0 00 00 00 01 2F AA"},
        {"create CV", [](CommandBuffer& c) { CreateFolder(c, 0x0984, 8192, "CV"); },
         "80 E0 38 00 00 00 06 09 84 20 00 43 56"},
        {"directory attributes", [](CommandBuffer& c) { SetDirectoryAttributes(c); },
         "80 8A 04 AB 00 00 31 80 81 01 10 90 81 00 80 81 01 08 90 81 00 80 81 01 04 90 81 00 "
         "80 81 01 40 90 81 00 80 81 01 01 90 81 00 80 81 01 02 90 81 00 80 81 01 20 90 81 00"},
        {"create open file", [](CommandBuffer& c) { CreateObjectFile(c, 0x0102, 0x2F01, false); },
         "00 E0 01 00 00 00 3A 85 81 37 01 02 00 00 2F 01 80 81 01 01 90 81 00 80 81 01 04 90 81 00 "
         "80 81 01 02 90 81 00 80 81 01 40 90 81 00 80 81 01 10 90 81 00 80 81 01 08 90 81 00 "
         "80 81 01 20 97 81 00"},
        {"create protected file", [](CommandBuffer& c) { CreateObjectFile(c, 0x0001, 0x0030, true); },
         "00 E0 01 00 00 00 3E 85 81 37 00 01 00 00 00 30 80 81 01 01 9E 81 01 10 80 81 01 04 9E 81 01 10 "
         "80 81 01 02 9E 81 01 10 80 81 01 40 9E 81 01 10 80 81 01 10 90 81 00 80 81 01 08 90 81 00 "
         "80 81 01 20 97 81 00"},
        {"delete file", [](CommandBuffer& c) { DeleteFile(c, 0x0002); }, "00 E4 02 00 00 00 02 00 02"},
        {"verify, PIN cut to 8", [](CommandBuffer& c) { Verify(c, "123456789"); },
         "00 20 00 80 00 00 08 31 32 33 34 35 36 37 38"},
        {"change reference data", [](CommandBuffer& c) { ChangeReferenceData(c, "4321"); },
         "00 24 01 80 00 00 07 81 81 04 34 33 32 31"},
    };
    // All rows share one assertion, so c.what names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(Built(c.build), Hex(c.bytes)) << c.what;
    // An object-file create is always 7 header bytes plus 58 bytes of data, whatever identifiers
    // are given.
    EXPECT_EQ(Built([](CommandBuffer& c) { CreateObjectFile(c, 1, 1, false); }).size(), 7u + 58u);
}

// An 8-byte buffer cannot hold a SELECT by identifier, which is 11 bytes, so CommandBuffer must
// throw length_error instead of writing past its storage.
TEST(CardCommands, LongerThanTheBufferThrows) {
    std::vector<uint8_t> storage(8);
    CommandBuffer command(storage.data(), storage.size());
    EXPECT_THROW(SelectFolderById(command, 0x3F00), std::length_error);
}

// Covers every branch of DecodeStatusWord: SW1 below 61 (including 00 00), the 61, 6C and 6F
// protocol words, 90 00, and both ends of the 63 C1 to 63 CF range. It also covers 63 C0 found in
// the table, words from each status group of the table, and two unknown words.
TEST(StatusWords, GiveTheStatusAndText) {
    const struct {
        uint16_t sw;
        CvtStatus status;
        const char* text;
    } cases[] = {
        {0x9000, CVT_OK, ""},
        {0x0000, CVT_OK, "protocol: sw1=0 sw2=0, no error"},
        {0x6010, CVT_OK, "protocol: sw1=60 sw2=10, no error"},
        {0x6110, CVT_OK, "protocol: 10 bytes remaining"},
        {0x6C2F, CVT_OK, "protocol: CORRECT_LENGTH 2f bytes"},
        {0x6F01, CVT_OK, "protocol: undocumented behavior (0x6F): sw2 = 1"},
        {0x6282, CVT_READ_ERROR, "END_OF_FILE_REACHED"},
        {0x6283, CVT_WRONG_PIN, "SELECTED_FILE_DEACTIVATED"},
        {0x6300, CVT_WRONG_PIN, "VERIFICATION_FAILED"},
        {0x63C1, CVT_WRONG_PIN, "ATTEMPTS_REMAINING=1"},
        {0x63CF, CVT_WRONG_PIN, "ATTEMPTS_REMAINING=15"},
        {0x63C0, CVT_ERROR, "ATTEMPTS_REMAINING=0"},
        {0x6A82, CVT_NOT_FOUND, "FILE_NOT_FOUND"},
        {0x6285, CVT_NOT_FOUND, "SELECTED_FILE_TERMINATED"},
        {0x6A84, CVT_NO_SPACE, "NO_SPACE_IN_FILE"},
        {0x6502, CVT_NO_SPACE, "NOT_ENOUGH_EEPROM"},
        {0x6985, CVT_ERROR, "CONDITIONS_NOT_SATISFIED"},
        {0x6581, CVT_ERROR, "MEMORY_FAILURE"},
        {0x6982, CVT_BAD_PARAMETER, "SECURITY_STATUS_NOT_SATISFIED"},
        {0x6A89, CVT_BAD_PARAMETER, "FILE_ALREADY_EXISTS"},
        {0x6E00, CVT_BAD_PARAMETER, "CLA_NOT_SUPPORTED"},
        {0x6A8B, CVT_ERROR, "Unknown error 6a8b"},
        {0x9001, CVT_ERROR, "Unknown error 9001"},
    };
    for (const auto& c : cases) {
        const StatusWordMeaning meaning = DecodeStatusWord(c.sw);
        // The word is printed in hex on failure, so the failing row can be found.
        EXPECT_EQ(meaning.status, c.status) << std::hex << c.sw;
        EXPECT_EQ(meaning.text, c.text) << std::hex << c.sw;
    }
    // Any 61 xx or 6C xx counts as incomplete; 90 00 does not.
    EXPECT_TRUE(IsIncompleteAnswer(0x6100));
    EXPECT_TRUE(IsIncompleteAnswer(0x6C10));
    EXPECT_FALSE(IsIncompleteAnswer(0x9000));
}

}  // namespace
}  // namespace cvt::cvcsp
