// The algorithm list over the real cipher host, with plug-ins that offer
// 16-byte-key ciphers only, then one 32-byte-key cipher besides them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "volume/algorithms/algo_list.h"
#include "tests/support/listing_plugin_ids.h"

namespace cv::volume {
namespace {

// The cipher host with the plug-ins of one test folder, for one test.
class HostWith {
public:
    // Each test gets a fresh host over its own folder, and the destructor ends it even when an
    // ASSERT leaves the test early.
    explicit HostWith(const char* folder) { Crypt_InitA(folder); }
    ~HostWith() { Crypt_End(); }
};

std::vector<std::string> Names(const AlgoList& list) {
    std::vector<std::string> names;
    for (const CryptAlgoInfo& info : list) names.push_back(info.algorithmName);
    return names;
}

struct IndexCase {
    CryptGuid algorithm;
    bool visibleOnly;
    bool found;
    int index;  // when found
};

void ExpectIndexes(const AlgoList& list, const std::vector<IndexCase>& cases) {
    for (const IndexCase& c : cases) {
        // The sentinel 99 checks that a false result leaves the index untouched.
        int index = 99;
        EXPECT_EQ(FindAlgoIndex(list, c.algorithm, &index, c.visibleOnly), c.found)
            << GuidToString(c.algorithm) << " visibleOnly " << c.visibleOnly;
        EXPECT_EQ(index, c.found ? c.index : 99) << GuidToString(c.algorithm);
    }
}

CryptAlgoInfo Info(uint32_t id, uint32_t blockSize, uint32_t keySize) {
    CryptAlgoInfo info{};
    // Only Data1 differs, which is enough to tell the entries apart.
    info.algorithm = CryptGuid{id, 0, 0, {}};
    info.blockSize = blockSize;
    info.keySize = keySize;
    return info;
}

// The strongest entry, never merely the first: wide blocks before narrow
// ones, then the longest key; for hashes the longest value; the first of equals.
TEST(AlgoListTest, TheStrongestEntryIsChosenNotTheFirst) {
    // Arguments are (id, block size, key size) in bytes.
    const CryptAlgoInfo des = Info(1, 8, 8), tripleDes = Info(2, 8, 24), blowfish = Info(3, 8, 56),
                        aes128 = Info(4, 16, 16), aes256 = Info(5, 16, 32), camellia = Info(6, 16, 32);
    const struct {
        const char* name;
        AlgoList list;
        int strongest;
        int strongestShown;  // among the entries a choice list shows
    } ciphers[] = {
        {"as the plug-in lists them", {des, tripleDes, aes128, blowfish, aes256, camellia}, 4, 2},
        {"narrow blocks only", {des, blowfish, tripleDes}, 1, 0},
        {"a short key with a wide block", {des, aes128, blowfish}, 1, 0},
        {"none", {}, -1, -1},
    };
    // Full list: aes256 (wide, 32) beats aes128, and camellia ties it but comes later, giving 4.
    // Shown: the limit is 16, so only tripleDes, blowfish, aes256 and camellia count, and aes256
    // lands at 2. In the short-key case aes128 wins the full list at 1, but only blowfish is
    // shown, at 0.
    for (const auto& c : ciphers) {
        EXPECT_EQ(StrongestCipherIndex(c.list, false), c.strongest) << c.name;
        EXPECT_EQ(StrongestCipherIndex(c.list, true), c.strongestShown) << c.name;
    }
    const CryptAlgoInfo md4 = Info(10, 16, 0), sha1 = Info(11, 20, 0), sha256 = Info(12, 32, 0), sm3 = Info(13, 32, 0);
    // sha256 and sm3 tie at 32 bytes, so the earlier sha256, at 2, wins.
    EXPECT_EQ(StrongestHashIndex({md4, sha1, sha256, sm3}), 2);
    // Here sm3 precedes the equal sha256, so index 0 wins.
    EXPECT_EQ(StrongestHashIndex({sm3, md4, sha256}), 0);
    EXPECT_EQ(StrongestHashIndex({}), -1);
}

TEST(AlgoListTest, ShortKeyCiphersAloneAreAllShown) {
    HostWith host(ALGO_SHORT_DIR);
    AlgoList ciphers, hashes;
    // The hash is not in the cipher list because the plug-in describes it only with no mode.
    ASSERT_EQ(GetCipherList(ciphers), 2u);
    EXPECT_EQ(Names(ciphers), (std::vector<std::string>{"Short-A", "Short-B"}));
    // Every key is 16 bytes, so none exceeds 16, the limit is 0 and both ciphers are shown.
    EXPECT_EQ(GetShortKeyLimit(ciphers), 0u);
    ASSERT_EQ(GetHashList(hashes), 1u);
    EXPECT_EQ(Names(hashes), std::vector<std::string>{"Hash-1"});
    // The hash is absent from the cipher list, so its lookup is false and the index keeps 99.
    ExpectIndexes(ciphers, {
                               {kListCipherShortA, true, true, 0},
                               {kListCipherShortB, true, true, 1},
                               {kListCipherShortB, false, true, 1},
                               {kListHash, false, false, 0},
                           });
}

TEST(AlgoListTest, OneLongKeyCipherHidesTheShortOnesAndShiftsTheIndexes) {
    HostWith host(ALGO_LONG_DIR);
    AlgoList ciphers;
    // The host lists ShortA, Long, Hash, ShortB, Long; dropping the repeat and the hash rejected
    // in CBC leaves three.
    ASSERT_EQ(GetCipherList(ciphers), 3u) << "the plug-in lists Long-256 twice: it is offered once";
    EXPECT_EQ(Names(ciphers), (std::vector<std::string>{"Short-A", "Long-256", "Short-B"}));
    EXPECT_EQ(GetShortKeyLimit(ciphers), 16u);
    EXPECT_FALSE(IsVisibleAlgo(ciphers[0], 16));
    EXPECT_TRUE(IsVisibleAlgo(ciphers[1], 16));
    // Only Long-256 exceeds the 16-byte limit, so it alone is shown, at 0, while its full-list
    // position stays 1.
    ExpectIndexes(ciphers, {
                               {kListCipherLong, true, true, 0},
                               {kListCipherLong, false, true, 1},
                               {kListCipherShortB, false, true, 2},
                               // A hidden cipher is no entry of the choice list at all.
                               {kListCipherShortA, true, false, 0},
                               {kListCipherShortB, true, false, 0},
                           });
}

TEST(AlgoListTest, AModeNoAlgorithmOffersAndAnEmptyHostGiveNoList) {
    {
        HostWith host(ALGO_SHORT_DIR);
        // The list starts with one element to show that GetList clears it even when it finds
        // nothing.
        AlgoList list(1);
        // No algorithm is described in OFB, so every one is skipped.
        EXPECT_EQ(GetList(list, CRYPT_MODE_OFB), 0u);
        EXPECT_TRUE(list.empty());
    }
    // A folder with no loaded algorithm makes the count query yield nothing.
    HostWith empty(ALGO_SHORT_DIR "/none");
    AlgoList list(1);
    EXPECT_EQ(GetCipherList(list), 0u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(GetShortKeyLimit(list), 0u);
}

TEST(AlgoListTest, GuidTextIsBracedUpperCaseHex) {
    EXPECT_EQ(GuidToString(kListCipherShortA), "{5A000001-1111-2222-0102-030405060708}");
    // The zero GUID still formats in full width.
    EXPECT_EQ(GuidToString(CryptGuid{}), "{00000000-0000-0000-0000-000000000000}");
}

}  // namespace
}  // namespace cv::volume
