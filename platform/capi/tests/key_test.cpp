// Hashes and session keys: the documented key derivation, key parameters,
// chaining, final-call padding and IV restart.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/win32_errors.h"
#include "platform/capi/capi.h"
#include "platform/capi/catalogue.h"
#include "platform/capi/key_derivation.h"
#include "tests/support/capi_vectors.h"
#include "tests/support/hex.h"

namespace cv::capi {
namespace {

using test::FromHex;
using test::ToHex;

// Bytes 0x40, 0x41 and onward, so each input is fixed.
std::vector<uint8_t> Plain(size_t size) {
    std::vector<uint8_t> plain(size);
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(0x40 + i);
    return plain;
}

// 16 bytes for AES; ciphers with 8-byte blocks take the first 8.
std::vector<uint8_t> Iv() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }

class Keys : public ::testing::Test {
protected:
    // The AES provider lists every cipher and hash these tests use, and it must be present.
    void SetUp() override { ASSERT_EQ(AcquireVerifyContext(kAesProviderName, kProvRsaAes, provider_), 0u); }
    void TearDown() override {
        // Keys outlive the hashes they came from, so TearDown destroys them before releasing the
        // provider.
        for (KeyHandle key : keys_) EXPECT_EQ(DestroyKey(key), 0u);
        EXPECT_EQ(Release(provider_), 0u);
    }

    // A key derived from the SHA-1 hash of the test material.
    KeyHandle MakeKey(AlgId algorithm) {
        HashHandle hash = nullptr;
        // Each key gets its own hash, destroyed right after derivation; the key keeps its own copy
        // of the bytes.
        EXPECT_EQ(CreateHash(provider_, kAlgSha1, hash), 0u);
        EXPECT_EQ(HashData(hash, {reinterpret_cast<const uint8_t*>(test::kMaterial), std::strlen(test::kMaterial)}),
                  0u);
        KeyHandle key = nullptr;
        EXPECT_EQ(DeriveKey(provider_, algorithm, hash, key), 0u);
        EXPECT_EQ(DestroyHash(hash), 0u);
        if (key) keys_.push_back(key);
        return key;
    }
    static uint32_t Param(KeyHandle key, uint32_t param) {
        uint32_t value = 0, length = 0;
        // Each key parameter read here is a 32-bit value, so the length must come back as 4.
        EXPECT_EQ(GetKeyParam(key, param, {reinterpret_cast<uint8_t*>(&value), sizeof value}, length), 0u);
        EXPECT_EQ(length, 4u);
        return value;
    }
    static void SetMode(KeyHandle key, uint32_t mode) {
        ASSERT_EQ(SetKeyParam(key, kKpMode, {reinterpret_cast<const uint8_t*>(&mode), sizeof mode}), 0u);
    }
    static std::vector<uint8_t> EncryptNonFinal(KeyHandle key, std::vector<uint8_t> data) {
        uint32_t length = static_cast<uint32_t>(data.size());
        // The data must be whole blocks, or Encrypt refuses it.
        EXPECT_EQ(Encrypt(key, false, data, length), 0u);
        return data;
    }

    ProviderHandle provider_ = nullptr;
    std::vector<KeyHandle> keys_;
};

TEST(KeyDerivation, MatchesTheDocumentedRule) {
    const auto sha1 = FromHex(test::kMaterialSha1);
    // Index 2 is the AES provider in the catalogue's order.
    const AlgorithmSpec* hash = FindAlgorithm(KnownProviders()[2], kAlgSha1);
    for (const auto& v : test::kVectors) {
        const AlgorithmSpec* cipher = FindAlgorithm(KnownProviders()[2], v.algorithm);
        ASSERT_TRUE(hash && cipher);
        // The derived length before repetition: 16 bytes for two-key triple DES, not its 24-byte
        // OpenSSL key.
        std::vector<uint8_t> key(cipher->keyBits / 8);
        // Calls the derivation directly on the known SHA-1 value, with no provider or hash
        // objects.
        ASSERT_EQ(DeriveKeyBytes(*hash, sha1, *cipher, key), 0u);
        EXPECT_EQ(ToHex(key), v.key) << cipher->name;
    }
}

TEST_F(Keys, DerivedKeysEncryptAsTheVectorsSay) {
    for (const auto& v : test::kVectors) {
        SCOPED_TRACE(v.algorithm);
        KeyHandle key = MakeKey(v.algorithm);
        ASSERT_NE(key, nullptr);
        // KP_BLOCKLEN is in bits: 64 gives 8 and 128 gives 16.
        const uint32_t block = Param(key, kKpBlockLen) / 8;
        const auto iv = Iv();
        ASSERT_EQ(SetKeyParam(key, kKpIv, {iv.data(), block}), 0u);
        EXPECT_EQ(ToHex(EncryptNonFinal(key, Plain(32))), v.cbc);

        // Final: five bytes padded to one block, then back to the IV.
        std::vector<uint8_t> buffer = Plain(block);
        uint32_t length = 5;
        // With 8-byte blocks, five bytes get three pad bytes of value 3; with 16-byte blocks they
        // get eleven of value 11. Either way one block comes out.
        ASSERT_EQ(Encrypt(key, true, buffer, length), 0u);
        ASSERT_EQ(length, block);
        // The non-final run above left the chain moving; the final call started
        // from there, so only compare after a fresh IV.
        ASSERT_EQ(SetKeyParam(key, kKpIv, {iv.data(), block}), 0u);
        buffer = Plain(block);
        length = 5;
        ASSERT_EQ(Encrypt(key, true, buffer, length), 0u);
        EXPECT_EQ(ToHex(buffer), v.cbcFinal5);
        uint32_t plainLength = 0;
        // The encrypting final call left a restart pending, so decryption also starts from the IV
        // and strips the padding back to five bytes.
        ASSERT_EQ(Decrypt(key, true, buffer, plainLength), 0u);
        EXPECT_EQ(plainLength, 5u);
        EXPECT_EQ(ToHex(buffer.data(), 5), ToHex(Plain(5)));

        // Switching to ECB rebuilds the context, and ECB ignores the IV.
        SetMode(key, kModeEcb);
        EXPECT_EQ(ToHex(EncryptNonFinal(key, Plain(32))), v.ecb);
    }
}

TEST_F(Keys, KeyParametersFollowTheProviders) {
    const struct {
        AlgId id;
        uint32_t keyBits, blockBits;
    } cases[] = {
        {kAlgDes, 64, 64},      {kAlg3Des112, 128, 64}, {kAlg3Des, 192, 64},
        {kAlgAes128, 128, 128}, {kAlgAes192, 192, 128}, {kAlgAes256, 256, 128},
    };
    for (const auto& c : cases) {
        KeyHandle key = MakeKey(c.id);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(Param(key, kKpKeyLen), c.keyBits);
        EXPECT_EQ(Param(key, kKpBlockLen), c.blockBits);
        EXPECT_EQ(Param(key, kKpAlgId), c.id);
        EXPECT_EQ(Param(key, kKpMode), kModeCbc);
    }
}

TEST_F(Keys, ModesOutsideTheProvidersAreRefused) {
    KeyHandle key = MakeKey(kAlgAes128);
    // OFB and CTS are refused, as are 0 and 99, and the mode stays CBC.
    for (uint32_t mode : {kModeOfb, kModeCts, 0u, 99u}) {
        EXPECT_EQ(SetKeyParam(key, kKpMode, {reinterpret_cast<const uint8_t*>(&mode), sizeof mode}), kNteBadData);
    }
    EXPECT_EQ(Param(key, kKpMode), kModeCbc);
    const uint8_t shortValue[2] = {};
    // Two bytes are too few for a mode (4) or an AES IV (16).
    EXPECT_EQ(SetKeyParam(key, kKpMode, shortValue), win32::kInvalidParameter);
    EXPECT_EQ(SetKeyParam(key, kKpIv, shortValue), win32::kInvalidParameter);
    // An unknown parameter is reported even with a short value.
    EXPECT_EQ(SetKeyParam(key, 77, shortValue), kNteBadType);
}

TEST_F(Keys, NonFinalCallsChainAndFinalCallsRestart) {
    for (uint32_t mode : {kModeCbc, kModeCfb}) {
        SCOPED_TRACE(mode);
        KeyHandle key = MakeKey(kAlgAes256);
        SetMode(key, mode);
        const auto iv = Iv();
        ASSERT_EQ(SetKeyParam(key, kKpIv, iv), 0u);
        // Four AES blocks in one call serve as the reference for the split runs.
        const auto whole = EncryptNonFinal(key, Plain(64));

        ASSERT_EQ(SetKeyParam(key, kKpIv, iv), 0u);
        const auto plain = Plain(64);
        // Split at 32 bytes, the second call continues the chain from the first, in CBC and CFB
        // alike.
        auto first = EncryptNonFinal(key, {plain.begin(), plain.begin() + 32});
        auto second = EncryptNonFinal(key, {plain.begin() + 32, plain.end()});
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(first, whole);

        // A closing final call of no data puts the key back to its IV.
        uint8_t scratch[16];
        uint32_t zero = 0;
        // With no data, the final call writes one full block of padding into scratch and rewinds
        // the chain.
        ASSERT_EQ(Encrypt(key, true, scratch, zero), 0u);
        EXPECT_EQ(EncryptNonFinal(key, Plain(64)), whole);

        // Decryption runs the same way, and the IV read back is the one set.
        ASSERT_EQ(SetKeyParam(key, kKpIv, iv), 0u);
        std::vector<uint8_t> data = whole;
        uint32_t plainLength = 0;
        // Decrypting after encrypting rebuilds the context for the new direction, and the fresh IV
        // makes it start there.
        ASSERT_EQ(Decrypt(key, false, data, plainLength), 0u);
        EXPECT_EQ(data, Plain(64));
        uint8_t readBack[16] = {};
        uint32_t length = 0;
        // The IV read back is the stored one, even though the chain has moved on.
        ASSERT_EQ(GetKeyParam(key, kKpIv, readBack, length), 0u);
        EXPECT_EQ(std::vector<uint8_t>(readBack, readBack + length), iv);
    }
}

TEST_F(Keys, BadLengthsAndPaddingAreRefused) {
    KeyHandle key = MakeKey(kAlg3Des);
    auto data = Plain(12);
    const auto original = data;
    uint32_t length = 12;
    // 12 bytes are not whole 8-byte triple-DES blocks, and the buffer is left untouched.
    EXPECT_EQ(Encrypt(key, false, data, length), kNteBadData);
    EXPECT_EQ(data, original);

    // Final needs room for the padding block.
    length = 8;
    // Eight bytes already fill a block, so padding adds a whole block: 16 bytes are needed and
    // only 12 are available.
    EXPECT_EQ(Encrypt(key, true, {data.data(), 12}, length), win32::kMoreData);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(data, original);
    length = 13;
    // A data length beyond the buffer itself is a parameter error.
    EXPECT_EQ(Encrypt(key, true, data, length), win32::kInvalidParameter);

    uint32_t plainLength = 0;
    // 12 bytes of ciphertext are not whole blocks.
    EXPECT_EQ(Decrypt(key, false, data, plainLength), kNteBadData);
    // A final call with no ciphertext has no padding to strip.
    EXPECT_EQ(Decrypt(key, true, {}, plainLength), kNteBadData);
    // Plain text that ends in no valid padding.
    ASSERT_EQ(SetKeyParam(key, kKpIv, std::vector<uint8_t>(8)), 0u);
    // Plain(8) ends in 0x47, which no valid padding ends with once decrypted.
    const auto block = EncryptNonFinal(key, Plain(8));
    uint8_t scratch[8];
    uint32_t zero = 0;
    // Rewinds to the zero IV after the non-final run.
    ASSERT_EQ(Encrypt(key, true, scratch, zero), 0u);
    auto copy = block;
    // Decryption gives back Plain(8), whose last byte is above 8, so the padding check refuses it.
    EXPECT_EQ(Decrypt(key, true, copy, plainLength), kNteBadData);
    // The failed final call still took the key back to its IV.
    copy = block;
    ASSERT_EQ(Decrypt(key, false, copy, plainLength), 0u);
    EXPECT_EQ(copy, Plain(8));
}

TEST_F(Keys, HashesFinishOnce) {
    HashHandle hash = nullptr;
    ASSERT_EQ(CreateHash(provider_, kAlgSha1, hash), 0u);
    uint32_t size = 0, length = 0;
    // SHA-1's size is 20 bytes, known before any data is hashed.
    ASSERT_EQ(GetHashParam(hash, kHpHashSize, {reinterpret_cast<uint8_t*>(&size), 4}, length), 0u);
    EXPECT_EQ(size, 20u);
    ASSERT_EQ(HashData(hash, {reinterpret_cast<const uint8_t*>(test::kMaterial), std::strlen(test::kMaterial)}), 0u);
    uint8_t value[20];
    // A 10-byte buffer gets more data and the size 20, but the hash stays open.
    EXPECT_EQ(GetHashParam(hash, kHpHashVal, {value, 10}, length), win32::kMoreData);
    EXPECT_EQ(length, 20u);
    ASSERT_EQ(GetHashParam(hash, kHpHashVal, value, length), 0u);
    EXPECT_EQ(ToHex(value, 20), test::kMaterialSha1);
    // Reading the full value finished the hash, so more data is refused.
    EXPECT_EQ(HashData(hash, {value, 1}), kNteBadHashState);
    // A second read returns the same value from the finished hash.
    ASSERT_EQ(GetHashParam(hash, kHpHashVal, value, length), 0u);
    EXPECT_EQ(ToHex(value, 20), test::kMaterialSha1);
    EXPECT_EQ(GetHashParam(hash, 99, value, length), kNteBadType);
    EXPECT_EQ(DestroyHash(hash), 0u);

    // An AES id names a cipher, not a hash, so CreateHash refuses it.
    EXPECT_EQ(CreateHash(provider_, kAlgAes128, hash), kNteBadAlgId);
    KeyHandle key = nullptr;
    ASSERT_EQ(CreateHash(provider_, kAlgSha1, hash), 0u);
    // SHA-1 is a hash, so it cannot be a key's algorithm.
    EXPECT_EQ(DeriveKey(provider_, kAlgSha1, hash, key), kNteBadAlgId);
    EXPECT_EQ(DestroyHash(hash), 0u);
}

// The base provider lists only DES, SHA-1 and MD5, so triple DES and AES are unknown ids there.
TEST(BaseProvider, HasOnlySingleDes) {
    ProviderHandle base = nullptr;
    ASSERT_EQ(AcquireVerifyContext(kBaseProviderName, kProvRsaFull, base), 0u);
    HashHandle hash = nullptr;
    ASSERT_EQ(CreateHash(base, kAlgSha1, hash), 0u);
    KeyHandle key = nullptr;
    EXPECT_EQ(DeriveKey(base, kAlg3Des, hash, key), kNteBadAlgId);
    EXPECT_EQ(DeriveKey(base, kAlgAes128, hash, key), kNteBadAlgId);
    // Single DES takes the first 8 bytes of the SHA-1 value without stretching.
    ASSERT_EQ(DeriveKey(base, kAlgDes, hash, key), 0u);
    EXPECT_EQ(DestroyKey(key), 0u);
    EXPECT_EQ(DestroyHash(hash), 0u);
    EXPECT_EQ(Release(base), 0u);
}

}  // namespace
}  // namespace cv::capi
