// The algorithms page's lists: short-key ciphers hidden from the key list
// once a longer key exists, preselection, and entries mapped back.
#include <gtest/gtest.h>

#include <cstring>

#include "cvhub/wizard/algorithm_choices.h"

namespace cv::hub {
namespace {

CryptAlgoInfo Algo(uint32_t id, const char* name, uint32_t keySize, uint32_t blockSize) {
    CryptAlgoInfo info{};
    info.algorithm = CryptGuid{id, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::strcpy(info.algorithmName, name);
    info.keySize = keySize;
    info.blockSize = blockSize;
    return info;
}

// Long-2 is the strongest cipher (a long key and a wide block), Hash-2 the strongest hash.
const CryptAlgoInfo kShortA = Algo(1, "Short-A", 16, 16);
const CryptAlgoInfo kLong = Algo(2, "Long", 32, 8);
const CryptAlgoInfo kShortB = Algo(3, "Short-B", 16, 16);
const CryptAlgoInfo kLong2 = Algo(4, "Long-2", 32, 16);
const CryptAlgoInfo kHash1 = Algo(10, "Hash-1", 0, 20);
const CryptAlgoInfo kHash2 = Algo(11, "Hash-2", 0, 32);
using Names = std::vector<std::string>;

TEST(AlgorithmChoicesTest, KeyEntriesSkipShortKeyCiphersAndMapBackToTheirCipher) {
    const AlgorithmChoices choices({kShortA, kLong, kShortB, kLong2}, {kHash1, kHash2});
    ASSERT_TRUE(choices.usable());
    EXPECT_EQ(choices.KeyCipherNames(), (Names{"Long", "Long-2"}));
    EXPECT_EQ(choices.DataCipherNames(), (Names{"Short-A", "Long", "Short-B", "Long-2"}));
    EXPECT_EQ(choices.HashNames(), (Names{"Hash-1", "Hash-2"}));
    const struct {
        int entry;
        const char* key;  // null: none
        const char* data;
    } entries[] = {{0, "Long", "Short-A"},
                   {1, "Long-2", "Long"},
                   {2, nullptr, "Short-B"},
                   {-1, nullptr, nullptr},
                   {4, nullptr, nullptr}};
    for (const auto& e : entries) {
        const CryptAlgoInfo* key = choices.KeyCipherAt(e.entry);
        const CryptAlgoInfo* data = choices.DataCipherAt(e.entry);
        EXPECT_EQ(key != nullptr ? std::string(key->algorithmName) : "-", e.key ? e.key : "-") << e.entry;
        EXPECT_EQ(data != nullptr ? std::string(data->algorithmName) : "-", e.data ? e.data : "-") << e.entry;
    }
}

TEST(AlgorithmChoicesTest, DefaultsArePreselectedAndAHiddenOrMissingOneGivesTheStrongest) {
    const AlgorithmChoices choices({kShortA, kLong, kShortB, kLong2}, {kHash1, kHash2});
    const struct {
        CryptGuid key, data, hash;
        int keyEntry, dataEntry, hashEntry;
    } cases[] = {
        {kLong.algorithm, kShortB.algorithm, kHash1.algorithm, 0, 2, 0},
        // A short-key default is hidden from the key list: the strongest
        // entry, not the entry of whatever follows it.
        {kShortB.algorithm, kLong2.algorithm, kHash2.algorithm, 1, 3, 1},
        // None set: the strongest of each list, never merely the first.
        {CryptGuid{}, CryptGuid{}, CryptGuid{}, 1, 3, 1},
    };
    for (const auto& c : cases) {
        const AlgorithmChoices::Positions at = choices.Preselect(c.key, c.data, c.hash);
        EXPECT_EQ(at.keyCipher, c.keyEntry);
        EXPECT_EQ(at.dataCipher, c.dataEntry);
        EXPECT_EQ(at.hash, c.hashEntry);
    }
}

TEST(AlgorithmChoicesTest, ShortKeysAloneAreAllListedAndEmptyListsAreUnusable) {
    const AlgorithmChoices shortOnly({kShortA, kShortB}, {kHash1});
    EXPECT_EQ(shortOnly.KeyCipherNames(), (Names{"Short-A", "Short-B"}));
    EXPECT_EQ(std::string(shortOnly.KeyCipherAt(1)->algorithmName), "Short-B");
    EXPECT_FALSE(AlgorithmChoices({}, {kHash1}).usable());
    EXPECT_FALSE(AlgorithmChoices({kLong}, {}).usable());
}

}  // namespace
}  // namespace cv::hub
