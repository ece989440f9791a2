// The plug-in as the host sees it: the table, the algorithm list, the
// algorithm descriptions, and the library's start and end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cryptplugins/cvalgopen/tests/plugin_fixture.h"

namespace cvalgopen::test {
namespace {

using PluginTable = PluginTest;

// Uses the two-call protocol. A null list asks only for the count, then a list of that size is
// filled, and the count reported must equal the list size.
std::vector<CryptGuid> ListAll() {
    uint32_t count = 0;
    EXPECT_EQ(PluginTest::table_.QueryAlgoList(nullptr, &count), 0u);
    std::vector<CryptGuid> list(count);
    EXPECT_EQ(PluginTest::table_.QueryAlgoList(list.data(), &count), 0u);
    EXPECT_EQ(count, list.size());
    return list;
}

bool Contains(const std::vector<CryptGuid>& list, const CryptGuid& guid) {
    for (const auto& g : list) {
        if (g == guid) return true;
    }
    return false;
}

// The plug-in sets Version to 0x10000 and leaves DuplicateContext null, so the host falls back to
// CreateContext. GetRandom and End are filled, and a null out pointer gives CRYPT_INVALID (2).
TEST_F(PluginTable, EntryFillsEverySlot) {
    EXPECT_EQ(table_.Version, 0x10000u);
    EXPECT_EQ(table_.DuplicateContext, nullptr);
    EXPECT_NE(table_.GetRandom, nullptr);
    EXPECT_NE(table_.End, nullptr);
    CryptGuid plugin{};
    ASSERT_EQ(table_.GetPluginGUID(&plugin), 0u);
    EXPECT_TRUE(plugin == CVALGOPEN_PLUGIN_GUID);
    // Starting at 7 shows that the call writes 0 rather than leaving the value alone.
    uint32_t properties = 7;
    ASSERT_EQ(table_.QueryPluginProperties(&properties), 0u);
    EXPECT_EQ(properties, 0u);
    EXPECT_EQ(table_.GetPluginGUID(nullptr), 2u);
    EXPECT_EQ(table_.QueryPluginProperties(nullptr), 2u);
}

TEST_F(PluginTable, ListsOfferedAlgorithmsInTableOrder) {
    const std::vector<CryptGuid> list = ListAll();
    const CryptGuid expectedInOrder[] = {CVALGOPEN_GUID_3DES, CVALGOPEN_GUID_AES,    CVALGOPEN_GUID_CAMELLIA,
                                         CVALGOPEN_GUID_ARIA, CVALGOPEN_GUID_SM4,    CVALGOPEN_GUID_MD5,
                                         CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_HMAC_SHA1};
    // Subsequence check: `at` advances only when the next expected GUID is met. Other algorithms
    // may sit between them, but all nine must appear in this relative order.
    size_t at = 0;
    for (const auto& guid : list) {
        if (at < std::size(expectedInOrder) && guid == expectedInOrder[at]) ++at;
    }
    EXPECT_EQ(at, std::size(expectedInOrder)) << "default-provider algorithms missing or out of order";
    // Numbers without an algorithm are never listed.
    for (const CryptGuid& absent :
         {CVALGOPEN_GUID_NUMBER_14, CVALGOPEN_GUID_NUMBER_17, CVALGOPEN_GUID_NUMBER_100, CVALGOPEN_GUID_NUMBER_103}) {
        EXPECT_FALSE(Contains(list, absent));
    }
}

TEST_F(PluginTable, AlgorithmListCountProtocol) {
    uint32_t total = 0;
    ASSERT_EQ(table_.QueryAlgoList(nullptr, &total), 0u);
    ASSERT_GE(total, 10u);
    // A null count is refused outright.
    EXPECT_EQ(table_.QueryAlgoList(nullptr, nullptr), 2u);
    uint32_t five = 5;
    // A null list is accepted only with a count of 0; a count of 5 is refused and left as it was.
    EXPECT_EQ(table_.QueryAlgoList(nullptr, &five), 2u);
    EXPECT_EQ(five, 5u);

    // A list with room for 3 receives the first 3 and learns the total.
    const std::vector<CryptGuid> all = ListAll();
    // The room is filled with 0xAB and given a count of 3. The first three entries must match the
    // full list and the count must come back as the total. The fourth entry must still hold 0xAB,
    // proving nothing is written past the room given.
    CryptGuid room[4];
    std::memset(room, 0xAB, sizeof room);
    uint32_t count = 3;
    ASSERT_EQ(table_.QueryAlgoList(room, &count), 0u);
    EXPECT_EQ(count, total);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(room[i] == all[i]);
    const uint8_t* untouched = reinterpret_cast<const uint8_t*>(&room[3]);
    for (size_t i = 0; i < sizeof(CryptGuid); ++i) EXPECT_EQ(untouched[i], 0xAB);
}

// Queried through the AES256 GUID, the info reports the generic AES GUID and the prefixed name
// "CRLB:AES". Keys range from 16 to 32 bytes with 32 as the default, and the IV is fixed at 16.
// The 0xEE fill shows that each checked field is written.
TEST_F(PluginTable, DescribesAes256Cbc) {
    CryptAlgoInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(table_.QueryAlgoMode(CVALGOPEN_GUID_AES256, CRYPT_MODE_CBC, &info), 0u);
    EXPECT_TRUE(info.algorithm == CVALGOPEN_GUID_AES);
    EXPECT_EQ(info.mode, CRYPT_MODE_CBC);
    EXPECT_STREQ(info.algorithmName, "CRLB:AES");
    EXPECT_STREQ(info.modeName, "CBC");
    EXPECT_EQ(info.blockSize, 16u);
    EXPECT_EQ(info.minKeySize, 16u);
    EXPECT_EQ(info.keySize, 32u);
    EXPECT_EQ(info.maxKeySize, 32u);
    EXPECT_EQ(info.minIVSize, 16u);
    EXPECT_EQ(info.ivSize, 16u);
    EXPECT_EQ(info.maxIVSize, 16u);
    // The hash value means nothing for a cipher; it must come back zeroed instead of keeping the
    // 0xEE fill.
    EXPECT_EQ(Bytes(info.hashValue, info.hashValue + 32), Bytes(32, 0));
}

// Hashes are described with mode NONE, and blockSize carries the value size: MD5 16, SHA-1 20,
// SHA-256 32, HMAC-SHA1 20. ivSize is 0.
TEST_F(PluginTable, DescribesHashesWithTheirValueSize) {
    const struct {
        CryptGuid guid;
        const char* name;
        uint32_t size;
    } cases[] = {{CVALGOPEN_GUID_MD5, "CRLB:MD5", 16},
                 {CVALGOPEN_GUID_SHA1, "CRLB:SHA-1", 20},
                 {CVALGOPEN_GUID_SHA256, "CRLB:SHA-256", 32},
                 {CVALGOPEN_GUID_HMAC_SHA1, "CRLB:HMAC-SHA1", 20}};
    for (const auto& c : cases) {
        CryptAlgoInfo info{};
        ASSERT_EQ(table_.QueryAlgoMode(c.guid, CRYPT_MODE_NONE, &info), 0u) << c.name;
        EXPECT_STREQ(info.algorithmName, c.name);
        EXPECT_EQ(info.blockSize, c.size);
        EXPECT_EQ(info.ivSize, 0u);
        // A hash has no cipher modes.
        EXPECT_EQ(table_.QueryAlgoMode(c.guid, CRYPT_MODE_CBC, &info), 2u) << c.name;
    }
}

TEST_F(PluginTable, RefusesUnknownAlgorithmsAndModes) {
    CryptAlgoInfo info{};
    CryptPluginContext context = 0;
    const CryptGuid unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // An unknown GUID is refused by both the description and context creation.
    EXPECT_EQ(table_.QueryAlgoMode(unknown, CRYPT_MODE_CBC, &info), 2u);
    EXPECT_EQ(table_.CreateContext(&context, unknown, CRYPT_MODE_CBC), 2u);
    // The plug-in's own GUID names no algorithm.
    EXPECT_EQ(table_.QueryAlgoMode(CVALGOPEN_PLUGIN_GUID, CRYPT_MODE_CBC, &info), 2u);
    // Modes that CrlbMapMode refuses fail before any algorithm lookup.
    for (uint32_t mode : {6u, 99u, 0xFFFFFFFFu}) {
        EXPECT_EQ(table_.QueryAlgoMode(CVALGOPEN_GUID_AES, mode, &info), 2u) << mode;
        EXPECT_EQ(table_.CreateContext(&context, CVALGOPEN_GUID_AES, mode), 2u) << mode;
    }
    // Mode 100 reaches the library, which has no public-key form of AES.
    EXPECT_EQ(table_.QueryAlgoMode(CVALGOPEN_GUID_AES, CRYPT_MODE_PKC, &info), 2u);
    // A row without an algorithm behind it, and a mode the cipher lacks.
    EXPECT_EQ(table_.CreateContext(&context, CVALGOPEN_GUID_NUMBER_14, CRYPT_MODE_CBC), 2u);
    EXPECT_EQ(table_.CreateContext(&context, CVALGOPEN_GUID_AES, CRYPT_MODE_STREAM), 2u);
    // Null out pointers give CRYPT_INVALID rather than a crash.
    EXPECT_EQ(table_.QueryAlgoMode(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, nullptr), 2u);
    EXPECT_EQ(table_.CreateContext(nullptr, CVALGOPEN_GUID_AES, CRYPT_MODE_CBC), 2u);
}

// Unlike QueryAlgoMode, the context reports the plain name "AES". keySize is the 16-byte key
// actually loaded, not the 32-byte default.
TEST_F(PluginTable, QueryContextReportsTheLoadedKeyAndPlainName) {
    CryptPluginContext context = CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, Bytes(16, 1));
    CryptAlgoInfo info{};
    ASSERT_EQ(table_.QueryContext(context, &info), 0u);
    EXPECT_TRUE(info.algorithm == CVALGOPEN_GUID_AES);
    EXPECT_EQ(info.mode, CRYPT_MODE_CBC);
    EXPECT_STREQ(info.algorithmName, "AES");
    EXPECT_EQ(info.keySize, 16u);
    EXPECT_EQ(info.ivSize, 16u);
    EXPECT_EQ(table_.QueryContext(context, nullptr), 2u);
}

// Two 64-byte draws must differ from zero and from each other. A null buffer is accepted with
// length 0, but with length 16 it gives CRYPT_FAILURE (1), not CRYPT_INVALID.
TEST_F(PluginTable, RandomDataFillsTheBuffer) {
    Bytes a(64, 0), b(64, 0);
    ASSERT_EQ(table_.GetRandom(a.data(), 64), 0u);
    ASSERT_EQ(table_.GetRandom(b.data(), 64), 0u);
    EXPECT_NE(a, Bytes(64, 0));
    EXPECT_NE(a, b);
    EXPECT_EQ(table_.GetRandom(nullptr, 0), 0u);
    EXPECT_EQ(table_.GetRandom(nullptr, 16), 1u);
}

// Ending the library withdraws every algorithm and context; a new entry
// call brings them back.
TEST_F(PluginTable, EndAndRestart) {
    // This context is still live when End runs, so the test can see what happens to it afterwards.
    CryptPluginContext live = CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, Bytes(32, 3));
    table_.End();
    uint32_t count = 0;
    // After End the list call still succeeds but reports no algorithms.
    EXPECT_EQ(table_.QueryAlgoList(nullptr, &count), 0u);
    EXPECT_EQ(count, 0u);
    CryptPluginContext context = 0;
    EXPECT_EQ(table_.CreateContext(&context, CVALGOPEN_GUID_AES, CRYPT_MODE_CBC), 2u);
    Bytes block(16, 0);
    EXPECT_EQ(table_.Encrypt(live, block.data(), 16), 1u);  // the context died with the library
    // GetRandom refuses with CRYPT_INVALID once the library has ended.
    EXPECT_EQ(table_.GetRandom(block.data(), 16), 2u);
    // Clearing created_ stops TearDown from passing the dead context to DestroyContext.
    created_.clear();

    // Unload calls End a second time before dlclose. Load then reopens the module and calls
    // CryptPluginEntry again, refilling table_.
    Unload();
    Load();
    ASSERT_EQ(table_.QueryAlgoList(nullptr, &count), 0u);
    EXPECT_GE(count, 10u);
}

}  // namespace
}  // namespace cvalgopen::test
