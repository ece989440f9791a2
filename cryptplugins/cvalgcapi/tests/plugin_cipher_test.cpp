// Contexts, keys, IVs, encryption, decryption and hashing through the slots.
#include "cryptplugins/cvalgcapi/tests/plugin_fixture.h"

namespace cvalgcapi::test {
namespace {

using cv::capi::test::ToHex;

// Anything other than DES, 3DES or AES-128 falls to the AES-256 GUID.
CryptGuid GuidOf(cv::capi::AlgId algorithm) {
    switch (algorithm) {
        case cv::capi::kAlgDes: return CVALGCAPI_GUID_DES;
        case cv::capi::kAlg3Des: return CVALGCAPI_GUID_3DES;
        case cv::capi::kAlgAes128: return CVALGCAPI_GUID_AES128;
        default: return CVALGCAPI_GUID_AES256;
    }
}

// Each known-answer vector is run through the same sequence: load the key from kMaterial, load a
// fixed IV, CBC-encrypt 32 bytes, and compare the result with the expected hex.
TEST_F(PluginTest, LoadedKeysAreTheDocumentedDerivations) {
    for (const auto& v : cv::capi::test::kVectors) {
        SCOPED_TRACE(v.key);
        // DES vectors need a base-only machine, because the DES row is absent where the Enhanced
        // provider is present.
        Machine(v.algorithm == cv::capi::kAlgDes ? "base" : nullptr);
        CryptPluginContext context = Keyed(GuidOf(v.algorithm));
        auto data = Plain(32);
        ASSERT_EQ(CSPLoadIV(context, Iv().data(), 16), CRYPT_OK);
        ASSERT_EQ(CSPEncrypt(context, data.data(), 32), CRYPT_OK);
        EXPECT_EQ(ToHex(data), v.cbc);
        // The closing call restored the IV: the same call gives the same result.
        auto again = Plain(32);
        ASSERT_EQ(CSPEncrypt(context, again.data(), 32), CRYPT_OK);
        EXPECT_EQ(again, data);
        // Both ciphertexts decrypt back to the plaintext, so decryption also starts from the
        // loaded IV each time.
        ASSERT_EQ(CSPDecrypt(context, data.data(), 32), CRYPT_OK);
        EXPECT_EQ(data, Plain(32));
        ASSERT_EQ(CSPDecrypt(context, again.data(), 32), CRYPT_OK);
        EXPECT_EQ(again, Plain(32));
        uint8_t iv[16] = {};
        // Even after encrypting and decrypting, RetrieveIV still returns the loaded IV. Only the
        // first ivSize bytes reported by QueryContext are compared, so 8-byte-block algorithms
        // check 8 of the 16.
        ASSERT_EQ(CSPRetrieveIV(context, iv), CRYPT_OK);
        CryptAlgoInfo info;
        ASSERT_EQ(CSPQueryContext(context, &info), CRYPT_OK);
        const auto loaded = Iv();
        EXPECT_EQ(ToHex(iv, info.ivSize), ToHex(loaded.data(), info.ivSize));
    }
}

// AES-256 accepts key lengths of 0, 1 and 64 bytes, none of which is its 32-byte key size.
TEST_F(PluginTest, KeysOfAnyLengthLoad) {
    const std::vector<uint8_t> key64(64, 0x5A);
    for (uint32_t length : {0u, 1u, 64u}) {
        CryptPluginContext context = Create(CVALGCAPI_GUID_AES256, CRYPT_MODE_CBC);
        EXPECT_EQ(CSPLoadKey(context, key64.data(), length), CRYPT_OK) << length;
        // Replacing the key works too.
        EXPECT_EQ(CSPLoadKey(context, key64.data(), length), CRYPT_OK);
    }
    CryptPluginContext context = Create(CVALGCAPI_GUID_AES256, CRYPT_MODE_CBC);
    // A null key is refused only when a nonzero length claims bytes behind it.
    EXPECT_EQ(CSPLoadKey(context, nullptr, 5), CRYPT_INVALID);
    EXPECT_EQ(CSPLoadKey(context, nullptr, 0), CRYPT_OK);
}

// 12 bytes is not a multiple of the 3DES 8-byte block. Both directions refuse it with
// CRYPT_INVALID and leave the buffer as it was.
TEST_F(PluginTest, BadLengthsLeaveTheBufferUntouched) {
    CryptPluginContext context = Keyed(CVALGCAPI_GUID_3DES);
    ASSERT_EQ(CSPLoadIV(context, Iv().data(), 8), CRYPT_OK);
    auto data = Plain(12);
    EXPECT_EQ(CSPEncrypt(context, data.data(), 12), CRYPT_INVALID);
    EXPECT_EQ(CSPDecrypt(context, data.data(), 12), CRYPT_INVALID);
    EXPECT_EQ(data, Plain(12));
    // Zero bytes encrypt nothing and still restart the chain.
    EXPECT_EQ(CSPEncrypt(context, data.data(), 0), CRYPT_OK);
    EXPECT_EQ(CSPDecrypt(context, data.data(), 0), CRYPT_OK);
    // A null buffer with a nonzero length is an argument error.
    EXPECT_EQ(CSPEncrypt(context, nullptr, 8), CRYPT_INVALID);
    // An IV shorter than a block is refused rather than read past its end.
    EXPECT_EQ(CSPLoadIV(context, Iv().data(), 4), CRYPT_INVALID);
    EXPECT_EQ(CSPLoadIV(context, nullptr, 8), CRYPT_INVALID);
    EXPECT_EQ(CSPRetrieveIV(context, nullptr), CRYPT_INVALID);
}

// Before a key is loaded, the IV calls report argument errors (CRYPT_INVALID), while encrypt and
// decrypt report failure (CRYPT_FAILURE).
TEST_F(PluginTest, NothingWorksBeforeLoadKey) {
    CryptPluginContext context = Create(CVALGCAPI_GUID_AES128, CRYPT_MODE_CBC);
    uint8_t block[16] = {};
    EXPECT_EQ(CSPLoadIV(context, block, 16), CRYPT_INVALID);
    EXPECT_EQ(CSPRetrieveIV(context, block), CRYPT_INVALID);
    EXPECT_EQ(CSPEncrypt(context, block, 16), CRYPT_FAILURE);
    EXPECT_EQ(CSPDecrypt(context, block, 16), CRYPT_FAILURE);
}

// A zero context is refused by every context slot, and null output pointers are refused as well.
TEST_F(PluginTest, NullContextsAreRefusedBySlots) {
    uint8_t block[16] = {};
    CryptAlgoInfo info;
    CryptPluginContext out = 0;
    EXPECT_EQ(CSPDestroyContext(0), CRYPT_INVALID);
    EXPECT_EQ(CSPQueryContext(0, &info), CRYPT_INVALID);
    EXPECT_EQ(CSPLoadKey(0, block, 16), CRYPT_INVALID);
    EXPECT_EQ(CSPLoadIV(0, block, 16), CRYPT_INVALID);
    EXPECT_EQ(CSPRetrieveIV(0, block), CRYPT_INVALID);
    EXPECT_EQ(CSPEncrypt(0, block, 16), CRYPT_INVALID);
    EXPECT_EQ(CSPDecrypt(0, block, 16), CRYPT_INVALID);
    EXPECT_EQ(CSPDuplicateContext(0, CVALGCAPI_GUID_3DES, CRYPT_MODE_CBC, &out), CRYPT_INVALID);
    CryptPluginContext context = Create(CVALGCAPI_GUID_3DES, CRYPT_MODE_CBC);
    EXPECT_EQ(CSPQueryContext(context, nullptr), CRYPT_INVALID);
    EXPECT_EQ(CSPDuplicateContext(context, CVALGCAPI_GUID_3DES, CRYPT_MODE_CBC, nullptr), CRYPT_INVALID);
}

// On a hash context, Encrypt feeds data, here in two pieces and then an empty call. QueryContext
// reports the 20-byte digest, with blockSize 20, in hashValue.
TEST_F(PluginTest, HashContextsHashThroughEncrypt) {
    CryptPluginContext context = Create(CVALGCAPI_GUID_SHA1, CRYPT_MODE_NONE);
    char material[sizeof cv::capi::test::kMaterial];
    std::memcpy(material, cv::capi::test::kMaterial, sizeof material);
    ASSERT_EQ(CSPEncrypt(context, material, 7), CRYPT_OK);
    // material holds kMaterial with its NUL, so strlen gives the text length; 7 plus the rest
    // covers the whole text once.
    ASSERT_EQ(CSPEncrypt(context, material + 7, std::strlen(material) - 7), CRYPT_OK);
    ASSERT_EQ(CSPEncrypt(context, nullptr, 0), CRYPT_OK);
    CryptAlgoInfo info;
    ASSERT_EQ(CSPQueryContext(context, &info), CRYPT_OK);
    EXPECT_EQ(info.blockSize, 20u);
    EXPECT_EQ(ToHex(info.hashValue, 20), cv::capi::test::kMaterialSha1);
    // The 12 bytes after the digest must be zero, which is 24 '0' characters in hex.
    EXPECT_EQ(ToHex(info.hashValue + 20, 12), std::string(24, '0'));
    // Querying again gives the finished value again; decryption is no hash operation.
    ASSERT_EQ(CSPQueryContext(context, &info), CRYPT_OK);
    EXPECT_EQ(ToHex(info.hashValue, 20), cv::capi::test::kMaterialSha1);
    EXPECT_EQ(CSPDecrypt(context, material, 0), CRYPT_INVALID);
}

// A duplicate has no key, so encrypting with it fails until a key is loaded. With the same key
// material and IV, it then encrypts exactly as the original does.
TEST_F(PluginTest, DuplicatesStartWithoutKeyOrHashState) {
    CryptPluginContext keyed = Keyed(CVALGCAPI_GUID_AES128);
    CryptPluginContext copy = 0;
    ASSERT_EQ(CSPDuplicateContext(keyed, CVALGCAPI_GUID_AES128, CRYPT_MODE_CBC, &copy), CRYPT_OK);
    contexts_.push_back(copy);
    uint8_t block[16] = {};
    EXPECT_EQ(CSPEncrypt(copy, block, 16), CRYPT_FAILURE);
    ASSERT_EQ(CSPLoadKey(copy, cv::capi::test::kMaterial, std::strlen(cv::capi::test::kMaterial)), CRYPT_OK);
    ASSERT_EQ(CSPLoadIV(copy, Iv().data(), 16), CRYPT_OK);
    ASSERT_EQ(CSPLoadIV(keyed, Iv().data(), 16), CRYPT_OK);
    uint8_t other[16] = {};
    ASSERT_EQ(CSPEncrypt(copy, block, 16), CRYPT_OK);
    ASSERT_EQ(CSPEncrypt(keyed, other, 16), CRYPT_OK);
    EXPECT_EQ(ToHex(block, 16), ToHex(other, 16));

    CryptPluginContext hash = Create(CVALGCAPI_GUID_SHA1, CRYPT_MODE_NONE);
    ASSERT_EQ(CSPEncrypt(hash, block, 16), CRYPT_OK);
    CryptPluginContext hashCopy = 0;
    // The source hash was already fed 16 bytes, yet the copy reports the empty-input digest.
    ASSERT_EQ(CSPDuplicateContext(hash, CVALGCAPI_GUID_SHA1, CRYPT_MODE_NONE, &hashCopy), CRYPT_OK);
    contexts_.push_back(hashCopy);
    CryptAlgoInfo info;
    ASSERT_EQ(CSPQueryContext(hashCopy, &info), CRYPT_OK);
    EXPECT_EQ(ToHex(info.hashValue, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");  // SHA-1 of nothing

    const CryptGuid unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    CryptPluginContext none = 0;
    // Unknown algorithms and unmappable modes are refused, and the output context stays 0.
    EXPECT_EQ(CSPDuplicateContext(keyed, unknown, CRYPT_MODE_CBC, &none), CRYPT_INVALID);
    EXPECT_EQ(CSPDuplicateContext(keyed, CVALGCAPI_GUID_AES128, CRYPT_MODE_STREAM, &none), CRYPT_INVALID);
    EXPECT_EQ(none, 0u);
}

}  // namespace
}  // namespace cvalgcapi::test
