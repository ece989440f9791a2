// Provider contexts: which providers exist, their algorithm enumerations,
// references and random data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/base/win32_errors.h"
#include "platform/capi/capi.h"

namespace cv::capi {
namespace {

// Fixture whose TearDown removes the provider setting, so a machine chosen by one test never
// reaches the next; Machine overwrites any earlier value (the last argument of setenv is 1).
class ProviderSetting : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("CRYVANE_CAPI_PROVIDERS"); }
    static void Machine(const char* providers) { setenv("CRYVANE_CAPI_PROVIDERS", providers, 1); }
};

// One row of the acquire table: the machine setting, the provider name and type asked for, and the
// status expected, with 0 meaning success.
struct AcquireCase {
    const char* providers;  // null: the default machine
    const char* name;
    uint32_t type;
    uint32_t expected;
};

TEST_F(ProviderSetting, AcquireFollowsTheMachineSetting) {
    // By default the base, enhanced and AES providers open and the AES prototype does not, and a
    // name in all lower case is still found. AES asked for with the wrong type fails with a type
    // mismatch, while an unknown or empty name fails as an undefined keyset. With a setting only
    // the listed providers exist: entries are trimmed and matched without case, so " Base ,
    // AES-Prototype " offers the prototype, and an empty setting offers none.
    const AcquireCase cases[] = {
        {nullptr, kBaseProviderName, kProvRsaFull, 0},
        {nullptr, kEnhancedProviderName, kProvRsaFull, 0},
        {nullptr, kAesProviderName, kProvRsaAes, 0},
        {nullptr, "microsoft enhanced cryptographic provider v1.0", kProvRsaFull, 0},
        {nullptr, kAesPrototypeProviderName, kProvRsaAes, kNteKeysetNotDef},
        {nullptr, kAesProviderName, kProvRsaFull, kNteProvTypeNoMatch},
        {nullptr, "No Such Provider", kProvRsaFull, kNteKeysetNotDef},
        {nullptr, "", kProvRsaFull, kNteKeysetNotDef},
        {"base", kEnhancedProviderName, kProvRsaFull, kNteKeysetNotDef},
        {"base", kBaseProviderName, kProvRsaFull, 0},
        {" Base , AES-Prototype ", kAesPrototypeProviderName, kProvRsaAes, 0},
        {"", kBaseProviderName, kProvRsaFull, kNteKeysetNotDef},
    };
    for (const AcquireCase& c : cases) {
        // Labels any failure with its setting and name, showing "(default)" for a row with no
        // setting.
        SCOPED_TRACE(std::string(c.providers ? c.providers : "(default)") + " / " + c.name);
        if (c.providers) {
            Machine(c.providers);
        } else {
            // Each default row must clear the setting itself, since an earlier row's setting would
            // otherwise still be in force inside this loop.
            unsetenv("CRYVANE_CAPI_PROVIDERS");
        }
        ProviderHandle provider = nullptr;
        EXPECT_EQ(AcquireVerifyContext(c.name, c.type, provider), c.expected);
        // A handle is handed back exactly when the status is 0, so a failed acquire must leave it
        // null.
        EXPECT_EQ(provider != nullptr, c.expected == 0);
        if (provider) {
            EXPECT_EQ(Release(provider), 0u);
        }
    }
}

// Gathers every entry: the first call passes first as true to restart the enumeration, later calls
// pass false, and the loop stops at the first nonzero status. The one entry is reused and copied
// into the vector on each pass.
std::vector<EnumeratedAlgorithm> Enumerate(ProviderHandle provider) {
    std::vector<EnumeratedAlgorithm> all;
    EnumeratedAlgorithm entry;
    for (bool first = true; EnumAlgorithms(provider, first, entry) == 0; first = false) all.push_back(entry);
    return all;
}

TEST_F(ProviderSetting, EnumerationGivesTheProvidersOwnNames) {
    ProviderHandle aes = nullptr;
    ASSERT_EQ(AcquireVerifyContext(kAesProviderName, kProvRsaAes, aes), 0u);
    const auto all = Enumerate(aes);
    const struct {
        AlgId id;
        const char* name;
        uint32_t bits;
    } expected[] = {
        {kAlgAes128, "AES 128", 128}, {kAlgAes256, "AES 256", 256}, {kAlg3Des, "3DES", 168},
        {kAlgDes, "DES", 56},         {kAlgSha1, "SHA-1", 160},
    };
    for (const auto& e : expected) {
        bool found = false;
        // No break, so an id listed twice has each of its entries checked.
        for (const auto& a : all)
            if (a.algId == e.id) {
                found = true;
                EXPECT_EQ(a.name, e.name);
                EXPECT_EQ(a.bitLength, e.bits);
            }
        EXPECT_TRUE(found) << e.name;
    }
    // Exhausted, and restartable with first.
    EnumeratedAlgorithm entry;
    // Enumerate has already run to the end, so a further call without first keeps reporting no
    // more items; a fresh pass must then give the same count.
    EXPECT_EQ(EnumAlgorithms(aes, false, entry), win32::kNoMoreItems);
    EXPECT_EQ(Enumerate(aes).size(), all.size());
    EXPECT_EQ(Release(aes), 0u);

    ProviderHandle base = nullptr;
    ASSERT_EQ(AcquireVerifyContext(kBaseProviderName, kProvRsaFull, base), 0u);
    for (const auto& a : Enumerate(base)) {
        EXPECT_NE(a.algId, kAlg3Des) << "the Base provider has no triple DES";
    }
    EXPECT_EQ(Release(base), 0u);
}

TEST_F(ProviderSetting, ReferencesKeepTheContextUntilTheLastRelease) {
    ProviderHandle provider = nullptr;
    ASSERT_EQ(AcquireVerifyContext(kEnhancedProviderName, kProvRsaFull, provider), 0u);
    // AddRef gives a second reference, so the first Release leaves the context alive and only the
    // second frees it.
    EXPECT_EQ(AddRef(provider), 0u);
    EXPECT_EQ(Release(provider), 0u);
    EnumeratedAlgorithm entry;
    EXPECT_EQ(EnumAlgorithms(provider, true, entry), 0u);  // still alive
    EXPECT_EQ(Release(provider), 0u);
}

TEST_F(ProviderSetting, NullHandlesAreRefused) {
    EnumeratedAlgorithm entry;
    HashHandle hash = nullptr;
    KeyHandle key = nullptr;
    uint8_t byte = 0;
    uint32_t length = 0;
    // Each entry point given a null handle answers invalid parameter, even where the other
    // arguments are empty spans or zero lengths.
    EXPECT_EQ(AddRef(nullptr), win32::kInvalidParameter);
    EXPECT_EQ(Release(nullptr), win32::kInvalidParameter);
    EXPECT_EQ(EnumAlgorithms(nullptr, true, entry), win32::kInvalidParameter);
    EXPECT_EQ(GenRandom(nullptr, {&byte, 1}), win32::kInvalidParameter);
    EXPECT_EQ(CreateHash(nullptr, kAlgSha1, hash), win32::kInvalidParameter);
    EXPECT_EQ(HashData(nullptr, {}), win32::kInvalidParameter);
    EXPECT_EQ(GetHashParam(nullptr, kHpHashVal, {}, length), win32::kInvalidParameter);
    EXPECT_EQ(DestroyHash(nullptr), win32::kInvalidParameter);
    EXPECT_EQ(DeriveKey(nullptr, kAlgDes, nullptr, key), win32::kInvalidParameter);
    EXPECT_EQ(SetKeyParam(nullptr, kKpIv, {&byte, 1}), win32::kInvalidParameter);
    EXPECT_EQ(GetKeyParam(nullptr, kKpIv, {}, length), win32::kInvalidParameter);
    EXPECT_EQ(Encrypt(nullptr, true, {}, length), win32::kInvalidParameter);
    EXPECT_EQ(Decrypt(nullptr, true, {}, length), win32::kInvalidParameter);
    EXPECT_EQ(DestroyKey(nullptr), win32::kInvalidParameter);
}

TEST_F(ProviderSetting, RandomDataFillsTheBuffer) {
    ProviderHandle provider = nullptr;
    ASSERT_EQ(AcquireVerifyContext(kBaseProviderName, kProvRsaFull, provider), 0u);
    std::vector<uint8_t> a(64), b(64);
    EXPECT_EQ(GenRandom(provider, a), 0u);
    EXPECT_EQ(GenRandom(provider, b), 0u);
    // Two 64-byte draws match with chance 2^-512, so equal buffers mean the generator did not fill
    // them; an empty span must still succeed.
    EXPECT_NE(a, b);
    EXPECT_EQ(GenRandom(provider, {}), 0u);
    EXPECT_EQ(Release(provider), 0u);
}

}  // namespace
}  // namespace cv::capi
