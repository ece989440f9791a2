// The plug-in's identity, row tables, algorithm list and descriptions, and
// its error, mode and retry rules.
#include <string>

#include "cryptplugins/cvalgcapi/csp_errors.h"
#include "cryptplugins/cvalgcapi/tests/plugin_fixture.h"
#include "platform/capi/capi_constants.h"

namespace cvalgcapi::test {
namespace {

// Only 0 gives CRYPT_OK and only 87 gives CRYPT_INVALID. Other Win32 and provider codes become
// CRYPT_FAILURE.
TEST(CspRules, ErrorsAndModesMapAsDocumented) {
    const struct {
        uint32_t error;
        CryptStatus status;
    } errors[] = {
        {0, CRYPT_OK},
        {87, CRYPT_INVALID},
        {6, CRYPT_FAILURE},
        {cv::capi::kNteBadData, CRYPT_FAILURE},
        {cv::capi::kNteKeysetNotDef, CRYPT_FAILURE},
    };
    for (const auto& e : errors) EXPECT_EQ(CSPMapError(e.error), e.status) << e.error;

    const struct {
        uint32_t host;
        bool accepted;
        uint32_t provider;
        const char* name;
    } modes[] = {
        {CRYPT_MODE_NONE, true, 0, "NONE"},
        {CRYPT_MODE_ECB, true, cv::capi::kModeEcb, "ECB"},
        {CRYPT_MODE_CBC, true, cv::capi::kModeCbc, "CBC"},
        {CRYPT_MODE_CFB, true, cv::capi::kModeCfb, "CFB"},
        {CRYPT_MODE_OFB, true, cv::capi::kModeOfb, "OFB"},
        {CRYPT_MODE_STREAM, false, 0, ""},
        {CRYPT_MODE_PKC, false, 0, ""},
        {77, false, 0, ""},
    };
    for (const auto& m : modes) {
        // Presetting 0xFFFF shows that CSPMapMode writes the provider mode, including the 0 for
        // CRYPT_MODE_NONE.
        uint32_t provider = 0xFFFF;
        // ASSERT stops at the first wrong acceptance, before its output or name is checked.
        ASSERT_EQ(CSPMapMode(m.host, provider), m.accepted) << m.host;
        if (m.accepted) {
            EXPECT_EQ(provider, m.provider);
            EXPECT_STREQ(ModeName(provider), m.name);
        }
    }
    // CTS has a name although no host mode maps to it.
    EXPECT_STREQ(ModeName(cv::capi::kModeCts), "CTS");
}

TEST(CspRules, BusyProvidersAreAskedAgain) {
    int calls = 0;
    // Three busy replies and then 0 make four calls.
    EXPECT_EQ(RetryWhileBusy([&] { return ++calls < 4 ? cv::win32::kBusy : 0u; }), 0u);
    EXPECT_EQ(calls, 4);
    calls = 0;
    // A non-busy error ends the loop at once and is returned: two busy replies then kNteBadKey
    // make three calls.
    EXPECT_EQ(RetryWhileBusy([&] { return ++calls < 3 ? cv::win32::kBusy : cv::capi::kNteBadKey; }),
              cv::capi::kNteBadKey);
    EXPECT_EQ(calls, 3);
}

// Uses the algorithm list's two-call protocol: ask for the count with a zero count, then fill a
// list of that size.
std::vector<CryptGuid> List() {
    uint32_t count = 0;
    EXPECT_EQ(CSPQueryAlgoList(nullptr, &count), CRYPT_OK);
    std::vector<CryptGuid> list(count);
    EXPECT_EQ(CSPQueryAlgoList(list.data(), &count), CRYPT_OK);
    return list;
}

// On the default machine the list has six rows, with the AES-128 and AES-256 GUIDs each listed
// twice. A base-and-AES machine lists only DES and SHA-1, and the random provider switches from
// Enhanced to Base.
TEST_F(PluginTest, RowTableFollowsTheEnhancedProvider) {
    const std::vector<CryptGuid> six = {CVALGCAPI_GUID_3DES, CVALGCAPI_GUID_AES128, CVALGCAPI_GUID_AES256,
                                        CVALGCAPI_GUID_SHA1, CVALGCAPI_GUID_AES128, CVALGCAPI_GUID_AES256};
    EXPECT_EQ(List(), six);
    EXPECT_STREQ(RandomProvider(), cv::capi::kEnhancedProviderName);

    Machine("base,aes");
    const std::vector<CryptGuid> two = {CVALGCAPI_GUID_DES, CVALGCAPI_GUID_SHA1};
    EXPECT_EQ(List(), two);
    EXPECT_STREQ(RandomProvider(), cv::capi::kBaseProviderName);
}

TEST_F(PluginTest, AlgorithmListProtocol) {
    // A size query with a nonzero count is refused.
    uint32_t count = 5;
    EXPECT_EQ(CSPQueryAlgoList(nullptr, &count), CRYPT_INVALID);
    EXPECT_EQ(CSPQueryAlgoList(nullptr, nullptr), CRYPT_INVALID);
    CryptGuid list[3] = {};
    count = 3;
    EXPECT_EQ(CSPQueryAlgoList(list, &count), CRYPT_OK);
    EXPECT_EQ(count, 3u);  // left as passed
    // The third of the six default rows is AES-256.
    EXPECT_EQ(list[2], CVALGCAPI_GUID_AES256);

    CryptGuid guid{};
    uint32_t properties = 7;
    EXPECT_EQ(CSPGetPluginGUID(&guid), CRYPT_OK);
    EXPECT_EQ(guid, CVALGCAPI_PLUGIN_GUID);
    EXPECT_EQ(CSPQueryPluginProperties(&properties), CRYPT_OK);
    EXPECT_EQ(properties, 0u);
    EXPECT_EQ(CSPGetPluginGUID(nullptr), CRYPT_INVALID);
    EXPECT_EQ(CSPQueryPluginProperties(nullptr), CRYPT_INVALID);
}

// Each description must match the provider's sizes. For example, 3DES CBC gives block 8, key 24
// and IV 8, and SHA-1 gives block 20 with no key or IV.
TEST_F(PluginTest, DescriptionsComeFromTheProviders) {
    const struct {
        const char* machine;
        CryptGuid guid;
        uint32_t mode;
        const char* name;
        const char* modeName;
        uint32_t block, key, iv;
    } cases[] = {
        {nullptr, CVALGCAPI_GUID_3DES, CRYPT_MODE_CBC, "MSFT:3DES", "CBC", 8, 24, 8},
        {nullptr, CVALGCAPI_GUID_AES128, CRYPT_MODE_ECB, "MSFT:AES 128", "ECB", 16, 16, 16},
        {nullptr, CVALGCAPI_GUID_AES256, CRYPT_MODE_CFB, "MSFT:AES 256", "CFB", 16, 32, 16},
        {nullptr, CVALGCAPI_GUID_SHA1, CRYPT_MODE_NONE, "MSFT:SHA-1", "NONE", 20, 0, 0},
        {"base", CVALGCAPI_GUID_DES, CRYPT_MODE_CBC, "MSFT:DES", "CBC", 8, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(c.machine);
        CryptAlgoInfo info;
        // Filling with 0xCC exposes any field the query leaves unset, and hashValue must come back
        // all zero.
        std::memset(&info, 0xCC, sizeof info);
        ASSERT_EQ(CSPQueryAlgoMode(c.guid, c.mode, &info), CRYPT_OK);
        EXPECT_EQ(info.algorithm, c.guid);
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_STREQ(info.algorithmName, c.name);
        EXPECT_STREQ(info.modeName, c.modeName);
        EXPECT_EQ(info.blockSize, c.block);
        EXPECT_EQ(info.minKeySize, c.key);
        EXPECT_EQ(info.keySize, c.key);
        EXPECT_EQ(info.maxKeySize, c.key);
        EXPECT_EQ(info.minIVSize, c.iv);
        EXPECT_EQ(info.ivSize, c.iv);
        EXPECT_EQ(info.maxIVSize, c.iv);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.hashValue), 32), std::string(32, '\0'));
    }
}

// Unfit modes and unknown or absent algorithms are CRYPT_INVALID for both the query and context
// creation. AES-128 OFB maps, but the provider rejects it, so the query gives CRYPT_FAILURE while
// creation still gives CRYPT_INVALID.
TEST_F(PluginTest, UnfitModesAndUnknownAlgorithmsAreRefused) {
    const CryptGuid unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const struct {
        CryptGuid guid;
        uint32_t mode;
        CryptStatus status;
    } cases[] = {
        {CVALGCAPI_GUID_SHA1, CRYPT_MODE_CBC, CRYPT_INVALID},
        {CVALGCAPI_GUID_3DES, CRYPT_MODE_NONE, CRYPT_INVALID},
        {CVALGCAPI_GUID_3DES, CRYPT_MODE_STREAM, CRYPT_INVALID},
        {CVALGCAPI_GUID_AES128, CRYPT_MODE_PKC, CRYPT_INVALID},
        {CVALGCAPI_GUID_AES128, 12345, CRYPT_INVALID},
        {CVALGCAPI_GUID_DES, CRYPT_MODE_CBC, CRYPT_INVALID},  // not on a machine with the Enhanced provider
        {unknown, CRYPT_MODE_CBC, CRYPT_INVALID},
        {CVALGCAPI_GUID_AES128, CRYPT_MODE_OFB, CRYPT_FAILURE},  // the provider has no OFB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CryptAlgoInfo info;
        EXPECT_EQ(CSPQueryAlgoMode(c.guid, c.mode, &info), c.status);
        const CryptStatus create = c.status == CRYPT_FAILURE ? CRYPT_INVALID : c.status;
        // Create returns 0 here, so no refused case ever yields a context.
        EXPECT_EQ(Create(c.guid, c.mode, create), 0u);
    }
    CryptPluginContext context = 0;
    EXPECT_EQ(CSPQueryAlgoMode(CVALGCAPI_GUID_3DES, CRYPT_MODE_CBC, nullptr), CRYPT_INVALID);
    EXPECT_EQ(CSPCreateContext(nullptr, CVALGCAPI_GUID_3DES, CRYPT_MODE_CBC), CRYPT_INVALID);
    EXPECT_EQ(context, 0u);
}

// With either AES provider variant the AES rows work. With neither, both the query and context
// creation give CRYPT_FAILURE.
TEST_F(PluginTest, AesFindsWhicheverAesProviderTheMachineHas) {
    const struct {
        const char* machine;
        CryptStatus status;
    } cases[] = {
        {"base,enhanced,aes", CRYPT_OK},
        {"base,enhanced,aes-prototype", CRYPT_OK},
        {"base,enhanced", CRYPT_FAILURE},  // no AES provider at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        Machine(c.machine);
        for (const CryptGuid& guid : {CVALGCAPI_GUID_AES128, CVALGCAPI_GUID_AES256}) {
            CryptAlgoInfo info;
            EXPECT_EQ(CSPQueryAlgoMode(guid, CRYPT_MODE_CBC, &info), c.status);
            Create(guid, CRYPT_MODE_CBC, c.status);
        }
    }
}

// On both machines two 32-byte draws differ. A null buffer is accepted only for zero bytes.
TEST_F(PluginTest, RandomDataComesFromTheRandomProvider) {
    for (const char* machine : {"base,enhanced,aes", "base"}) {
        Machine(machine);
        std::vector<uint8_t> a(32), b(32);
        EXPECT_EQ(CSPGetRandom(a.data(), 32), CRYPT_OK);
        EXPECT_EQ(CSPGetRandom(b.data(), 32), CRYPT_OK);
        EXPECT_NE(a, b);
    }
    EXPECT_EQ(CSPGetRandom(nullptr, 4), CRYPT_INVALID);
    EXPECT_EQ(CSPGetRandom(nullptr, 0), CRYPT_OK);
    Machine("");
    uint8_t byte = 0;
    // After Machine(""), the random call reports CRYPT_FAILURE.
    EXPECT_EQ(CSPGetRandom(&byte, 1), CRYPT_FAILURE);
}

}  // namespace
}  // namespace cvalgcapi::test
