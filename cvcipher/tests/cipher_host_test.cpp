/*
 * Drives the exported API against test plug-ins placed in a folder by the fixture. The tests cover
 * which files load, and how the joined algorithm list and its count rules behave. They check that
 * lookups by algorithm or plug-in identity reach the first plug-in loaded, how random data and the
 * default plug-in behave, and the 999-handle limit with handle reuse. They also check how bad
 * handles are refused, duplication, an encrypt and decrypt round trip, and what End and a new Init
 * do to handles and the default.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cvcipher/tests/host_fixture.h"

namespace {

// Uses the same two calls a client would: first the total, then a buffer of that size; the count
// written back trims the vector.
std::vector<CryptGuid> AlgoList() {
    uint32_t count = 0;
    EXPECT_EQ(Crypt_QueryAlgoList(nullptr, &count), CRYPT_OK);
    std::vector<CryptGuid> list(count);
    EXPECT_EQ(Crypt_QueryAlgoList(list.data(), &count), CRYPT_OK);
    list.resize(count);
    return list;
}

// A 16-byte key of one repeated value.
const std::vector<uint8_t> kKey(16, 0x5C);
// Each byte differs, so an IV that was shifted or reset would show in a byte-for-byte compare.
const uint8_t kIv[kTestIvSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

TEST_F(CipherHostTest, SkipsFilesThatAreNoPluginsAndLoadsTheOthers) {
    // kNoEntry loads but exports no entry, so it is skipped; A and B together list four
    // algorithms.
    InitWith({kA, kB, kNoEntry}, true);
    EXPECT_EQ(AlgoList().size(), 4u);
    CryptGuid plugin{};
    // X is listed only by A and Z only by B, so each lookup names the plug-in that lists it.
    EXPECT_EQ(Crypt_QueryAlgoPlugin(kTestAlgoX, &plugin), CRYPT_OK);
    EXPECT_TRUE(plugin == kTestPluginA);
    EXPECT_EQ(Crypt_QueryAlgoPlugin(kTestAlgoZ, &plugin), CRYPT_OK);
    EXPECT_TRUE(plugin == kTestPluginB);
}

TEST_F(CipherHostTest, SharedAlgorithmIsListedTwiceAndServedByTheFirstLoaded) {
    InitWith({kA, kB});
    const std::vector<CryptGuid> list = AlgoList();
    ASSERT_EQ(list.size(), 4u);
    // The directory order decides which plug-in came first; the list shows it.
    const bool aFirst = list[0] == kTestAlgoX;
    // Shared appears once from each plug-in because the host joins the lists without removing
    // duplicates.
    EXPECT_EQ(std::count(list.begin(), list.end(), kTestAlgoShared), 2);
    CryptGuid plugin{};
    ASSERT_EQ(Crypt_QueryAlgoPlugin(kTestAlgoShared, &plugin), CRYPT_OK);
    EXPECT_TRUE(plugin == (aFirst ? kTestPluginA : kTestPluginB));
    CryptAlgoInfo info{};
    // Only the first-loaded plug-in is asked, so the algorithm name shows which plug-in answered.
    ASSERT_EQ(Crypt_QueryAlgoMode(kTestAlgoShared, CRYPT_MODE_CBC, &info), CRYPT_OK);
    EXPECT_STREQ(info.algorithmName, aFirst ? "TEST:A" : "TEST:B");
    EXPECT_EQ(info.mode, CRYPT_MODE_CBC);
}

TEST_F(CipherHostTest, QueryAlgoListCountRules) {
    InitWith({kA, kB});
    struct Case {
        bool withList;
        bool withCount;
        uint32_t count;
        CryptStatus status;
        uint32_t countAfter;
    };
    // Each case is traced through Crypt_QueryAlgoList with four algorithms. A null list with count
    // 0 gets the total 4. A null list with count 5 is refused and keeps 5. A null count is
    // refused. A buffer with count 3 gets min(3, 4) = 3 entries, with count 10 it gets 4, and with
    // count 0 it gets 0.
    const Case cases[] = {
        {false, true, 0, CRYPT_OK, 4},        // asks the total
        {false, true, 5, CRYPT_INVALID, 5},   // no list, yet a count
        {false, false, 0, CRYPT_INVALID, 0},  // no count at all
        {true, true, 3, CRYPT_OK, 3},         // short buffer: the first three
        {true, true, 10, CRYPT_OK, 4},        // large buffer: all
        {true, true, 0, CRYPT_OK, 0},
    };
    const std::vector<CryptGuid> all = AlgoList();
    for (const Case& c : cases) {
        std::vector<CryptGuid> list(10);
        uint32_t count = c.count;
        EXPECT_EQ(Crypt_QueryAlgoList(c.withList ? list.data() : nullptr, c.withCount ? &count : nullptr), c.status)
            << c.count;
        if (!c.withCount) continue;
        EXPECT_EQ(count, c.countAfter) << c.count;
        if (!c.withList) continue;
        // The copied entries are the head of the full list, in the same order.
        for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(list[i] == all[i]) << i;
    }
}

TEST_F(CipherHostTest, WithoutPluginsEveryLookupFails) {
    // Only a library without an entry is present, so the host has no plug-ins at all.
    InitWith({kNoEntry}, true);
    EXPECT_TRUE(AlgoList().empty());
    CryptContextHandle handle = 0;
    EXPECT_EQ(Crypt_CreateContext(&handle, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_INVALID);
    CryptAlgoInfo info{};
    EXPECT_EQ(Crypt_QueryAlgoMode(kTestAlgoX, CRYPT_MODE_CBC, &info), CRYPT_INVALID);
    CryptGuid plugin{};
    // This lookup reports a missing algorithm with its own status, whereas CreateContext and
    // QueryAlgoMode above report CRYPT_INVALID.
    EXPECT_EQ(Crypt_QueryAlgoPlugin(kTestAlgoX, &plugin), CRYPT_ALGO_NOT_FOUND);
    uint8_t random[4];
    // The default names a plug-in that is not loaded, so the identity search finds nothing and the
    // call fails.
    Crypt_SetDefaultPlugin(kTestPluginB);
    EXPECT_EQ(Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, random, sizeof random), CRYPT_FAILURE);
}

TEST_F(CipherHostTest, PluginPropertiesByPluginIdentity) {
    InitWith({kA});
    // 99 in advance shows that the 0 below was written by the plug-in.
    uint32_t properties = 99;
    EXPECT_EQ(Crypt_QueryPluginProperties(kTestPluginA, &properties), CRYPT_OK);
    EXPECT_EQ(properties, 0u);
    EXPECT_EQ(Crypt_QueryPluginProperties(kTestPluginB, &properties), CRYPT_INVALID);
    EXPECT_EQ(Crypt_QueryPluginProperties(kTestPluginA, nullptr), CRYPT_INVALID);
}

TEST_F(CipherHostTest, RandomDataFromTheDefaultOrNamedPlugin) {
    InitWith({kA, kB});
    uint8_t random[8] = {};
    EXPECT_EQ(Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, random, sizeof random), CRYPT_FAILURE);  // none set yet
    // A is found by its identity but has no GetRandom slot, so the search that needs one passes it
    // over.
    EXPECT_EQ(Crypt_GetRandom(kTestPluginA, random, sizeof random), CRYPT_FAILURE);  // A has no random source
    EXPECT_EQ(Crypt_GetRandom(kTestPluginB, random, sizeof random), CRYPT_OK);
    EXPECT_EQ(random[7], 0xB7);
    // A null buffer with a non-zero length is refused before any plug-in is searched.
    EXPECT_EQ(Crypt_GetRandom(kTestPluginB, nullptr, 8), CRYPT_INVALID);

    Crypt_SetDefaultPlugin(kTestPluginB);
    std::memset(random, 0, sizeof random);
    EXPECT_EQ(Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, random, sizeof random), CRYPT_OK);
    EXPECT_EQ(random[0], 0xB7);

    // A second initialisation changes nothing, the default included.
    ASSERT_EQ(Crypt_InitA(Folder().c_str()), CRYPT_OK);
    EXPECT_EQ(Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, random, sizeof random), CRYPT_OK);
    EXPECT_EQ(AlgoList().size(), 4u);

    // A new start forgets it.
    Crypt_End();
    ASSERT_EQ(Crypt_InitA(Folder().c_str()), CRYPT_OK);
    EXPECT_EQ(Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, random, sizeof random), CRYPT_FAILURE);
}

// Fills every handle from 1 to 999 in order; the next request is refused with CRYPT_NO_MEMORY and
// leaves the output untouched.
TEST_F(CipherHostTest, HandlesRunOutAt999AndAreReusedLowestFirst) {
    InitWith({kA});
    std::vector<CryptContextHandle> handles;
    for (uint32_t i = 1; i <= 999; ++i) {
        CryptContextHandle handle = 0;
        ASSERT_EQ(Crypt_CreateContext(&handle, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
        ASSERT_EQ(handle, i);
        handles.push_back(handle);
    }
    CryptContextHandle extra = 12345;
    EXPECT_EQ(Crypt_CreateContext(&extra, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_NO_MEMORY);
    EXPECT_EQ(extra, 12345u);
    // Duplicating also needs a free handle, so it is refused the same way.
    EXPECT_EQ(Crypt_DuplicateContext(5, &extra), CRYPT_NO_MEMORY);
    // A plug-in context created for a refused request does not stay alive: the plug-in still
    // counts only the 999 bound to handles.
    EXPECT_EQ(LiveContexts(kA), 999);  // the refused contexts were destroyed

    // After handles 1 and 500 are freed, new contexts take the lowest free handle first: 1, then
    // 500.
    ASSERT_EQ(Crypt_DestroyContext(1), CRYPT_OK);
    ASSERT_EQ(Crypt_DestroyContext(500), CRYPT_OK);
    CryptContextHandle reused = 0;
    ASSERT_EQ(Crypt_CreateContext(&reused, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    EXPECT_EQ(reused, 1u);
    ASSERT_EQ(Crypt_CreateContext(&reused, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    EXPECT_EQ(reused, 500u);

    // `handles` still holds 1 and 500, now bound to the reused contexts, so this loop releases
    // every context.
    for (CryptContextHandle handle : handles) EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_OK);
    EXPECT_EQ(LiveContexts(kA), 0);
}

TEST_F(CipherHostTest, HandleTakingCallsRefuseHandlesNotAllocated) {
    InitWith({kA});
    CryptContextHandle destroyed = 0;
    ASSERT_EQ(Crypt_CreateContext(&destroyed, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    ASSERT_EQ(Crypt_DestroyContext(destroyed), CRYPT_OK);
    // A freed handle, handle 7 that was never allocated, 999 in range but free, and 0, 1000 and
    // the maximum outside the range.
    for (CryptContextHandle handle : {0u, destroyed, 7u, 999u, 1000u, 0xFFFFFFFFu}) {
        uint8_t buffer[kTestIvSize] = {};
        CryptAlgoInfo info{};
        CryptContextHandle copy = 0;
        EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_DuplicateContext(handle, &copy), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_QueryContext(handle, &info), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_LoadKey(handle, kKey.data(), 16), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_LoadIV(handle, kIv, sizeof kIv), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_RetrieveIV(handle, buffer), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_Encrypt(handle, buffer, sizeof buffer), CRYPT_INVALID) << handle;
        EXPECT_EQ(Crypt_Decrypt(handle, buffer, sizeof buffer), CRYPT_INVALID) << handle;
    }
}

TEST_F(CipherHostTest, RefusedDestroyKeepsTheHandle) {
    InitWith({kA});
    CryptContextHandle handle = 0;
    ASSERT_EQ(Crypt_CreateContext(&handle, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    // A test-only export of plug-in A makes its DestroyContext fail; the failure must leave the
    // host handle bound.
    auto refuse = Hook<void (*)(bool)>(kA, "TestPluginRefuseDestroy");
    ASSERT_NE(refuse, nullptr);
    refuse(true);
    EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_FAILURE);
    EXPECT_EQ(Crypt_LoadIV(handle, kIv, sizeof kIv), CRYPT_OK);
    refuse(false);
    EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_OK);
    EXPECT_EQ(Crypt_LoadIV(handle, kIv, sizeof kIv), CRYPT_INVALID);
}

TEST_F(CipherHostTest, DuplicateGivesAFreshContextOfTheSameAlgorithmAndMode) {
    InitWith({kA, kB});
    // X comes from A (no DuplicateContext: created afresh), Z from B (its own slot).
    for (const CryptGuid& algo : {kTestAlgoX, kTestAlgoZ}) {
        CryptContextHandle handle = 0;
        CryptContextHandle copy = 0;
        ASSERT_EQ(Crypt_CreateContext(&handle, algo, CRYPT_MODE_OFB), CRYPT_OK);
        ASSERT_EQ(Crypt_DuplicateContext(handle, &copy), CRYPT_OK);
        // The copy gets a handle of its own, and QueryContext on it reports the original's
        // algorithm and mode.
        EXPECT_NE(copy, handle);
        CryptAlgoInfo info{};
        ASSERT_EQ(Crypt_QueryContext(copy, &info), CRYPT_OK);
        EXPECT_TRUE(info.algorithm == algo);
        EXPECT_EQ(info.mode, CRYPT_MODE_OFB);
        EXPECT_EQ(Crypt_DestroyContext(copy), CRYPT_OK);
        EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_OK);
    }
    EXPECT_EQ(LiveContexts(kA) + LiveContexts(kB), 0);
}

TEST_F(CipherHostTest, EncryptDecryptRoundTripAndTheIvAsLoaded) {
    InitWith({kA});
    CryptContextHandle handle = 0;
    ASSERT_EQ(Crypt_CreateContext(&handle, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    ASSERT_EQ(Crypt_LoadKey(handle, kKey.data(), static_cast<uint32_t>(kKey.size())), CRYPT_OK);
    ASSERT_EQ(Crypt_LoadIV(handle, kIv, sizeof kIv), CRYPT_OK);
    std::vector<uint8_t> sector(512, 0x33);
    const std::vector<uint8_t> plain = sector;
    ASSERT_EQ(Crypt_Encrypt(handle, sector.data(), 512), CRYPT_OK);
    // Encryption changed the sector, yet the IV read back equals the one loaded, so the next call
    // starts from the same IV.
    EXPECT_NE(sector, plain);
    uint8_t iv[kTestIvSize] = {};
    ASSERT_EQ(Crypt_RetrieveIV(handle, iv), CRYPT_OK);
    EXPECT_EQ(std::memcmp(iv, kIv, sizeof iv), 0);
    // Decrypting with that same IV restores the plain sector.
    ASSERT_EQ(Crypt_Decrypt(handle, sector.data(), 512), CRYPT_OK);
    EXPECT_EQ(sector, plain);
    // Null buffers and a null handle pointer are refused while the handle itself is valid.
    EXPECT_EQ(Crypt_Encrypt(handle, nullptr, 16), CRYPT_INVALID);
    EXPECT_EQ(Crypt_LoadKey(handle, nullptr, 16), CRYPT_INVALID);
    EXPECT_EQ(Crypt_RetrieveIV(handle, nullptr), CRYPT_INVALID);
    EXPECT_EQ(Crypt_CreateContext(nullptr, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_INVALID);
    EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_OK);
}

TEST_F(CipherHostTest, EndTwiceAndHandlesDoNotOutliveTheirPlugins) {
    InitWith({kA});
    CryptContextHandle handle = 0;
    ASSERT_EQ(Crypt_CreateContext(&handle, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    // The second End returns at once because the host is no longer initialised.
    Crypt_End();
    Crypt_End();
    // End clears every handle, so the old number stays unbound, including after A is loaded again
    // below.
    EXPECT_EQ(Crypt_LoadIV(handle, kIv, sizeof kIv), CRYPT_INVALID);
    EXPECT_TRUE(AlgoList().empty());
    ASSERT_EQ(Crypt_InitA(Folder().c_str()), CRYPT_OK);
    EXPECT_EQ(Crypt_LoadIV(handle, kIv, sizeof kIv), CRYPT_INVALID);
    // Only A is in the folder, and it lists two algorithms.
    EXPECT_EQ(AlgoList().size(), 2u);
}

TEST_F(CipherHostTest, FolderNameThatIsNoTextLoadsNothingWhileNoFolderMeansTheCurrentOne) {
    InitWith({kA});
    Crypt_End();
    const auto previous = std::filesystem::current_path();
    // With the current folder set to the plug-in folder, a null name, which means ".", loads A.
    std::filesystem::current_path(Folder());
    // The name is not valid text, so no folder name reaches the loader; Init still succeeds but
    // loads nothing.
    EXPECT_EQ(Crypt_InitA("\xFF\xFE"), CRYPT_OK);
    const size_t fromBadName = AlgoList().size();
    Crypt_End();
    EXPECT_EQ(Crypt_InitA(nullptr), CRYPT_OK);
    const size_t fromNoName = AlgoList().size();
    // Restored before the checks so that later tests run in the usual folder.
    std::filesystem::current_path(previous);
    EXPECT_EQ(fromBadName, 0u);
    EXPECT_EQ(fromNoName, 2u);
}
