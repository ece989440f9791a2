// The plug-in's reading of what others hand it: settings blocks, stored
// labels and flag words, and the fixed-size texts of a module's records.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tokenplugins/pkcs11/module_search.h"
#include "tokenplugins/pkcs11/settings_block.h"
#include "tokenplugins/pkcs11/stored_format.h"
#include "tokenplugins/pkcs11/token_text.h"

namespace cvt::pkcs11 {
namespace {

// Views a string's bytes, embedded NULs included, as the span the readers take.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <size_t N>
void Fill(unsigned char (&field)[N], const std::string& text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

TEST(SettingsBlock, IsAnAbsolutePathEndedByANulOfAtMost260Bytes) {
    const std::string path = "/usr/lib/softhsm/libsofthsm2.so";
    // One slash and 258 letters make 259 bytes; with its NUL this is the largest block, 260 bytes.
    const std::string longest = "/" + std::string(258, 'a');
    // A null pointer with size 0 is still empty, and a negative size is malformed even when the
    // bytes hold a proper path.
    const struct {
        const char* block;
        std::optional<std::string> bytes;  // none: a null pointer
        int size;
        SettingsBlock result;
        std::string path;
    } rows[] = {
        {"empty", std::string(), 0, SettingsBlock::kEmpty, ""},
        {"null and empty", std::nullopt, 0, SettingsBlock::kEmpty, ""},
        {"a path", path + '\0', int(path.size() + 1), SettingsBlock::kPath, path},
        {"260 bytes", longest + '\0', 260, SettingsBlock::kPath, longest},
        {"261 bytes", longest + "a" + '\0', 261, SettingsBlock::kMalformed, ""},
        {"no NUL", path, int(path.size()), SettingsBlock::kMalformed, ""},
        {"a NUL inside", std::string("/a\0/b\0", 6), 6, SettingsBlock::kPath, "/a"},
        {"null with a size", std::nullopt, 10, SettingsBlock::kNullWithSize, ""},
        {"a negative size", path + '\0', -1, SettingsBlock::kMalformed, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.block);
        std::string read;
        // Each row reads into a fresh string, so rows that do not give kPath must leave it empty.
        EXPECT_EQ(ReadSettings(row.bytes ? row.bytes->data() : nullptr, row.size, &read), row.result);
        EXPECT_EQ(read, row.path);
    }
    EXPECT_TRUE(IsAbsoluteModulePath(path));
    // A bare name, paths with a folder and the empty text all fail; only a leading slash counts.
    for (const char* relative : {"", "libsofthsm2.so", "./libsofthsm2.so", "lib/../x.so"}) {
        EXPECT_FALSE(IsAbsoluteModulePath(relative)) << relative;
    }
}

TEST(SettingsBlock, TheDialogStoresThePathOrNothingForTheDefault) {
    const std::string euro = "\xE2\x82\xAC";                          // three bytes
    // 1 + 256 + 3 = 260 bytes. The cut to 259 cannot split the three-byte euro sign, so the sign
    // is dropped whole and the block is 257 bytes plus the NUL.
    const std::string accented = "/" + std::string(256, 'a') + euro;  // 260 bytes: the euro sign does not fit
    const struct {
        const char* text;
        std::string field;
        std::string block;
    } rows[] = {
        {"empty", "", ""},
        {"the default module", "libeTPkcs11.so", ""},
        {"a path", "/opt/vendor/libeTPkcs11.so", std::string("/opt/vendor/libeTPkcs11.so") + '\0'},
        {"cut at a character", accented, "/" + std::string(256, 'a') + '\0'},
        {"a NUL typed in", std::string("/a\0b", 4), std::string("/a") + '\0'},
        {"only a NUL", std::string(1, '\0'), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // "libeTPkcs11.so" plays the build's default module; typing it stores an empty block, just
        // as clearing the field does.
        EXPECT_EQ(SettingsFromText(row.field, "libeTPkcs11.so"), row.block);
    }
}

// A file name is looked up like a default module; a relative path never is.
TEST(SettingsBlock, OnlyModulesThatCanBeFoundAreStored) {
    // The columns say whether the text is a bare name and whether OK would let it be stored; a
    // path with a folder is stored only when it starts with a slash.
    const struct {
        const char* text;
        bool bare;
        bool stored;
    } rows[] = {
        {"", false, true},               // the default
        {"libeTPkcs11.so", true, true},  // the build's default module, searched at open
        {"/opt/vendor/module.so", false, true},
        {"libc.so.6", true, true},  // the loader finds it
        {"libno-such-pkcs11-module.so", true, false},
        {"./libc.so.6", false, false},
        {"lib/libc.so.6", false, false},
        {"..", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(IsBareModuleName(row.text), row.bare);
        // The libc row expects the loader to find the file, so its stored answer is checked only
        // when LoaderSearchIsSafe is true.
        if (std::string(row.text) == "libc.so.6" && !LoaderSearchIsSafe()) continue;  // the loader is not asked
        EXPECT_EQ(CanStoreModuleText(row.text, "libeTPkcs11.so"), row.stored);
    }
}

TEST(StoredFormat, KeepsApplicationsLabelsAndFlagsByteExact) {
    // Both values are compared with their NUL, 10 and 8 bytes, because searches match these
    // lengths exactly.
    EXPECT_EQ(std::string(ApplicationOf(StoredPart::kData).begin(), ApplicationOf(StoredPart::kData).end()),
              std::string("CVObjects", 10));
    EXPECT_EQ(std::string(ApplicationOf(StoredPart::kFlags).begin(), ApplicationOf(StoredPart::kFlags).end()),
              std::string("CVFlags", 8));
    EXPECT_EQ(LabelOf("Ikey1"), std::string("Ikey1", 6));
    // The lowest byte comes first: 0x04030201 is stored as 1, 2, 3, 4.
    EXPECT_EQ(FlagsValue(0x04030201), (std::array<uint8_t, 4>{1, 2, 3, 4}));

    const struct {
        std::vector<uint8_t> value;
        std::optional<uint32_t> flags;
    } values[] = {{{1, 0, 0, 0}, 1},
                  {{0x21, 0, 0, 0x80}, 0x80000021},
                  {{1, 0, 0}, std::nullopt},
                  {{1, 0, 0, 0, 0}, std::nullopt},
                  {{}, std::nullopt}};
    // Only exactly four bytes give a word, so three, five or none give nullopt; the bytes 0x21, 0,
    // 0, 0x80 give 0x80000021.
    for (const auto& row : values) EXPECT_EQ(FlagsFromValue(row.value), row.flags);
}

TEST(StoredFormat, ALabelGivesANameUpToItsNulAndAtMost31Bytes) {
    const struct {
        std::string label;
        std::string name;
    } rows[] = {{std::string("Ikey1", 6), "Ikey1"},
                {"Ikey1", "Ikey1"},
                {std::string(40, 'L'), std::string(31, 'L')},
                {std::string("Ia\0b", 4), "Ia"},
                {"", ""}};
    // A label without a NUL gives the whole label, 40 bytes are cut to 31, and the last byte of
    // the 32-byte name stays NUL in every row.
    for (const auto& row : rows) {
        const CvtName slot = NameFromLabel(Bytes(row.label));
        EXPECT_EQ(std::string(slot.name), row.name);
        EXPECT_EQ(slot.name[31], '\0');
    }
}

TEST(TokenText, TokenNamesAreSerialsWithoutTheirPadding) {
    const struct {
        std::string serial;
        std::string name;
    } rows[] = {{"12345678        ", "12345678"},
                {"0123456789abcdef", "0123456789abcdef"},
                {std::string("1234\0\0\0\0\0\0\0\0\0\0\0\0", 16), "1234"},
                {"                ", ""},
                {"12 34           ", "12 34"}};
    // Serials are 16 fixed bytes. Trailing spaces or NULs are dropped while inner spaces stay, and
    // an all-space serial gives the empty name.
    for (const auto& row : rows) {
        CK_TOKEN_INFO info{};
        // Copies exactly the 16 bytes of serialNumber; every row's serial has that length.
        std::memcpy(info.serialNumber, row.serial.data(), sizeof info.serialNumber);
        EXPECT_EQ(TokenNameOf(info), row.name) << row.serial;
    }
}

TEST(TokenText, MemoryFiguresBeyond32BitsBecomeTheLargestWord) {
    const struct {
        CK_ULONG value;
        uint32_t figure;
    } rows[] = {{0, 0},
                {65536, 65536},
                {0xFFFFFFFFul, 0xFFFFFFFFu},
                {0x100000000ul, 0xFFFFFFFFu},
                {CK_UNAVAILABLE_INFORMATION, 0xFFFFFFFFu}};
    // Values above 32 bits, CK_UNAVAILABLE_INFORMATION among them, become 0xFFFFFFFF; smaller
    // values pass through unchanged.
    for (const auto& row : rows) EXPECT_EQ(MemoryFigure(row.value), row.figure) << row.value;
}

TEST(TokenText, LibraryInfoDescribesTheModuleByItsCryptokiVersion) {
    CK_INFO info{};
    Fill(info.manufacturerID, "SoftHSM");
    Fill(info.libraryDescription, "Implementation of PKCS11");
    info.cryptokiVersion = {2, 40};
    info.libraryVersion = {2, 6};
    CvtLibraryInfo library{};
    // The space padding of the fixed fields does not reach the filled texts.
    FillLibraryInfo(info, &library);
    EXPECT_STREQ(library.manufacturer, "SoftHSM");
    EXPECT_STREQ(library.version, "2.6");
    EXPECT_STREQ(library.description, "Implementation of PKCS11");
    EXPECT_STREQ(library.summary, "SoftHSM, Implementation of PKCS11, Cryptoki v2.40, Library v2.6");

    // Cryptoki 1.x: the Cryptoki version stands for the library's, without a description.
    info.cryptokiVersion = {1, 0};
    library = {};
    FillLibraryInfo(info, &library);
    EXPECT_STREQ(library.version, "1.0");
    EXPECT_STREQ(library.description, "");
    // For Cryptoki 1.0 the summary drops the description and the library version, keeping the
    // manufacturer and the Cryptoki version.
    EXPECT_STREQ(library.summary, "SoftHSM, Cryptoki v1.0");
}

TEST(TokenText, TextsAreCutAtCharacterBoundaries) {
    const std::string euro = "\xE2\x82\xAC";
    // CutUtf8 keeps at most n bytes without splitting a character. After "a", a limit of 3 drops
    // the euro sign and 4 keeps it; 5 bytes of two signs keep one.
    EXPECT_EQ(CutUtf8("abc", 3), "abc");
    EXPECT_EQ(CutUtf8("abcd", 3), "abc");
    EXPECT_EQ(CutUtf8("a" + euro, 3), "a");
    EXPECT_EQ(CutUtf8("a" + euro, 4), "a" + euro);
    EXPECT_EQ(CutUtf8(euro + euro, 5), euro);
}

}  // namespace
}  // namespace cvt::pkcs11
