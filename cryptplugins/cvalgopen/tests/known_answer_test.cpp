// Published test vectors for every cipher, hash and HMAC, run through the
// plug-in table of the built plug-in.
#include <gtest/gtest.h>

#include <string>

#include "cryptplugins/cvalgopen/tests/plugin_fixture.h"

namespace cvalgopen::test {
namespace {

// A table row's test name: v<index>.
std::string VectorName(size_t index) {
    // Names come from the row index, not the source text: sources such as "RFC 2202" repeat and
    // contain spaces and punctuation, which gtest test names do not allow.
    std::string name = "v";
    name += std::to_string(index);
    return name;
}

// One published cipher case; key, IV, plain and cipher are hex strings.
struct CipherVector {
    // This is printed only in the skip message.
    const char* source;
    CryptGuid algorithm;
    uint32_t mode;
    const char* key;
    const char* iv;  // empty for ECB and stream
    const char* plain;
    const char* cipher;
};

// Each row goes through Encrypt and Decrypt in one call each, and the ECB and CBC plain texts are
// whole blocks. The CFB and OFB rows share a cipher text because, for a single block, both modes
// XOR the plain text with the IV encrypted under the key. The CAST-128 rows cover 16-, 10- and
// 5-byte keys.
const CipherVector kCipherVectors[] = {
    {"FIPS-197 C.1", CVALGOPEN_GUID_AES, CRYPT_MODE_ECB, "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", CVALGOPEN_GUID_AES, CRYPT_MODE_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", CVALGOPEN_GUID_AES, CRYPT_MODE_ECB,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.2.1", CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"SP 800-38A F.2.5", CVALGOPEN_GUID_AES, CRYPT_MODE_CBC,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    {"SP 800-38A F.3.13", CVALGOPEN_GUID_AES, CRYPT_MODE_CFB, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "3b3fd92eb72dad20333449f8e83cfb4a"},
    {"SP 800-38A F.4.1", CVALGOPEN_GUID_AES, CRYPT_MODE_OFB, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "3b3fd92eb72dad20333449f8e83cfb4a"},
    {"FIPS 46 worked example", CVALGOPEN_GUID_DES, CRYPT_MODE_ECB, "133457799bbcdff1", "", "0123456789abcdef",
     "85e813540f0ab405"},
    {"FIPS 81 CBC", CVALGOPEN_GUID_DES, CRYPT_MODE_CBC, "0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20", "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"SP 800-67 example", CVALGOPEN_GUID_3DES, CRYPT_MODE_ECB, "0123456789abcdef23456789abcdef01456789abcdef0123", "",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"RFC 2144 B.1 128-bit", CVALGOPEN_GUID_CAST128, CRYPT_MODE_ECB, "0123456712345678234567893456789a", "",
     "0123456789abcdef", "238b4fe5847e44b2"},
    {"RFC 2144 B.1 80-bit", CVALGOPEN_GUID_CAST128, CRYPT_MODE_ECB, "01234567123456782345", "", "0123456789abcdef",
     "eb6a711a2c02271b"},
    {"RFC 2144 B.1 40-bit", CVALGOPEN_GUID_CAST128, CRYPT_MODE_ECB, "0123456712", "", "0123456789abcdef",
     "7ac816d16e9b302e"},
    {"RFC 2268 64-bit key", CVALGOPEN_GUID_RC2, CRYPT_MODE_ECB, "ffffffffffffffff", "", "ffffffffffffffff",
     "278b27e42e2f0d49"},
    {"RFC 2268 64-bit key 2", CVALGOPEN_GUID_RC2, CRYPT_MODE_ECB, "3000000000000000", "", "1000000000000001",
     "30649edf9be7d2c2"},
    {"RFC 2268 128-bit key", CVALGOPEN_GUID_RC2, CRYPT_MODE_ECB, "88bca90e90875a7f0f79c384627bafb2", "",
     "0000000000000000", "2269552ab0f85ca6"},
    {"RC4 'Key'", CVALGOPEN_GUID_RC4, CRYPT_MODE_STREAM, "4b6579", "", "506c61696e74657874", "bbf316e8d940af0ad3"},
    {"RC4 'Secret'", CVALGOPEN_GUID_RC4, CRYPT_MODE_STREAM, "536563726574", "", "41747461636b206174206461776e",
     "45a01f645fc35b383552544b9bf5"},
    {"Schneier zero key", CVALGOPEN_GUID_BLOWFISH, CRYPT_MODE_ECB, "0000000000000000", "", "0000000000000000",
     "4ef997456198dd78"},
    {"Schneier ones key", CVALGOPEN_GUID_BLOWFISH, CRYPT_MODE_ECB, "ffffffffffffffff", "", "ffffffffffffffff",
     "51866fd5b85ecb8a"},
    {"Schneier FEDCBA98", CVALGOPEN_GUID_BLOWFISH, CRYPT_MODE_ECB, "fedcba9876543210", "", "0123456789abcdef",
     "0aceab0fc6a0a28d"},
    {"RFC 3713 128-bit", CVALGOPEN_GUID_CAMELLIA, CRYPT_MODE_ECB, "0123456789abcdeffedcba9876543210", "",
     "0123456789abcdeffedcba9876543210", "67673138549669730857065648eabe43"},
    {"RFC 3713 192-bit", CVALGOPEN_GUID_CAMELLIA, CRYPT_MODE_ECB, "0123456789abcdeffedcba98765432100011223344556677",
     "", "0123456789abcdeffedcba9876543210", "b4993401b3e996f84ee5cee7d79b09b9"},
    {"RFC 3713 256-bit", CVALGOPEN_GUID_CAMELLIA, CRYPT_MODE_ECB,
     "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "", "0123456789abcdeffedcba9876543210",
     "9acc237dff16d76c20ef7c919e3a7509"},
    {"RFC 4269 B.1", CVALGOPEN_GUID_SEED, CRYPT_MODE_ECB, "00000000000000000000000000000000", "",
     "000102030405060708090a0b0c0d0e0f", "5ebac6e0054e166819aff1cc6d346cdb"},
    {"RFC 4269 B.2", CVALGOPEN_GUID_SEED, CRYPT_MODE_ECB, "000102030405060708090a0b0c0d0e0f", "",
     "00000000000000000000000000000000", "c11f22f20140505084483597e4370f43"},
    {"RFC 5794 A.1", CVALGOPEN_GUID_ARIA, CRYPT_MODE_ECB, "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "d718fbd6ab644c739da95f3be6451778"},
    {"RFC 5794 A.2", CVALGOPEN_GUID_ARIA, CRYPT_MODE_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "26449c1805dbe7aa25a468ce263a9e79"},
    {"RFC 5794 A.3", CVALGOPEN_GUID_ARIA, CRYPT_MODE_ECB,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "00112233445566778899aabbccddeeff",
     "f92bd7c79fb72e2f2b8f80c1972d24fc"},
    {"GB/T 32907 A.1", CVALGOPEN_GUID_SM4, CRYPT_MODE_ECB, "0123456789abcdeffedcba9876543210", "",
     "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
};

// Runs once per kCipherVectors row through the fixture's plug-in table.
class CipherKnownAnswer : public PluginTest, public ::testing::WithParamInterface<CipherVector> {};

// Checks both directions: the vector's cipher text on encrypt, then the original plain text on
// decrypt.
TEST_P(CipherKnownAnswer, EncryptsAndDecryptsTheVector) {
    const CipherVector& v = GetParam();
    // When Offered is false the case is skipped rather than failed, so builds whose OpenSSL
    // providers lack a cipher still pass.
    if (!Offered(v.algorithm, v.mode)) {
        GTEST_SKIP() << v.source << ": algorithm not offered by the OpenSSL providers here";
    }
    const Bytes iv = Hex(v.iv);
    const Bytes plain = Hex(v.plain);
    CryptPluginContext enc = CreateKeyed(v.algorithm, v.mode, Hex(v.key));
    // The two directions use separate contexts, so dec starts from its own IV load, untouched by
    // the chain state that enc leaves behind.
    CryptPluginContext dec = CreateKeyed(v.algorithm, v.mode, Hex(v.key));

    Bytes buffer = plain;
    // ECB and stream rows carry an empty IV and never call LoadIV, which a context without an IV
    // refuses.
    if (!iv.empty()) {
        ASSERT_EQ(table_.LoadIV(enc, iv.data(), static_cast<uint32_t>(iv.size())), 0u);
    }
    ASSERT_EQ(table_.Encrypt(enc, buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
    // Encrypt works in place, so buffer now holds the cipher text that is decrypted below.
    EXPECT_EQ(buffer, Hex(v.cipher));

    if (!iv.empty()) {
        ASSERT_EQ(table_.LoadIV(dec, iv.data(), static_cast<uint32_t>(iv.size())), 0u);
    }
    // Decrypting the cipher text in one call must give back the plain text exactly.
    ASSERT_EQ(table_.Decrypt(dec, buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
    EXPECT_EQ(buffer, plain);
}

// One instance per table row, named v0, v1 and so on by VectorName.
INSTANTIATE_TEST_SUITE_P(Published, CipherKnownAnswer, ::testing::ValuesIn(kCipherVectors),
                         [](const auto& info) { return VectorName(info.index); });

// One published digest case; key and value are hex, and the message is plain text.
struct DigestVector {
    const char* source;
    CryptGuid algorithm;
    const char* key;  // hex; empty for a plain hash
    const char* message;
    const char* value;
};

// Values are 16 bytes for MD4 and MD5, 20 for SHA-1, RIPEMD-160 and their HMACs, and 32 for
// SHA-256 and SM3, all within the 32-byte hashValue. Empty messages cover a hash finished with no
// data fed. The HMAC keys are 16, 4 and 20 bytes long, so a key shorter than the digest is
// covered.
const DigestVector kDigestVectors[] = {
    {"RFC 1320", CVALGOPEN_GUID_MD4, "", "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"RFC 1320", CVALGOPEN_GUID_MD4, "", "message digest", "d9130a8164549fe818874806e1c7014b"},
    {"RFC 1321", CVALGOPEN_GUID_MD5, "", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"RFC 1321", CVALGOPEN_GUID_MD5, "", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"FIPS 180", CVALGOPEN_GUID_SHA1, "", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"FIPS 180", CVALGOPEN_GUID_SHA1, "", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"RIPEMD-160 paper", CVALGOPEN_GUID_RIPEMD160, "", "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"RIPEMD-160 paper", CVALGOPEN_GUID_RIPEMD160, "", "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"FIPS 180", CVALGOPEN_GUID_SHA256, "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FIPS 180", CVALGOPEN_GUID_SHA256, "", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"GB/T 32905", CVALGOPEN_GUID_SM3, "", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {"RFC 2202", CVALGOPEN_GUID_HMAC_MD5, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
     "9294727a3638bb1c13f48ef8158bfc9d"},
    {"RFC 2202", CVALGOPEN_GUID_HMAC_MD5, "4a656665", "what do ya want for nothing?",
     "750c783e6ab0b503eaa86e310a5db738"},
    {"RFC 2202", CVALGOPEN_GUID_HMAC_SHA1, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"RFC 2202", CVALGOPEN_GUID_HMAC_SHA1, "4a656665", "what do ya want for nothing?",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"RFC 2286", CVALGOPEN_GUID_HMAC_RIPEMD160, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
     "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
};

// Runs once per kDigestVectors row.
class DigestKnownAnswer : public PluginTest, public ::testing::WithParamInterface<DigestVector> {};

// The message goes in two pieces, so hashing across calls is covered too.
TEST_P(DigestKnownAnswer, HashesTheVector) {
    const DigestVector& v = GetParam();
    if (!Offered(v.algorithm, CRYPT_MODE_NONE)) {
        GTEST_SKIP() << v.source << ": algorithm not offered by the OpenSSL providers here";
    }
    // An empty key string means a plain hash created without LoadKey; HMAC rows get their key
    // through CreateKeyed.
    CryptPluginContext context =
        *v.key ? CreateKeyed(v.algorithm, CRYPT_MODE_NONE, Hex(v.key)) : Create(v.algorithm, CRYPT_MODE_NONE);
    Bytes message = Text(v.message);
    // Example: "abc" has half 1, so "a" then "bc" are fed; an empty message has half 0 and size 0,
    // so both feeding calls are skipped.
    const uint32_t half = static_cast<uint32_t>(message.size() / 2);
    if (half > 0) {
        ASSERT_EQ(table_.Encrypt(context, message.data(), half), 0u);
    }
    // The second piece is sent only when bytes remain, so the finishing call below is the only
    // zero-length one.
    if (message.size() > half) {
        ASSERT_EQ(table_.Encrypt(context, message.data() + half, static_cast<uint32_t>(message.size() - half)), 0u);
    }
    // A null buffer with length zero finishes the digest, and only then does QueryContext report
    // the value.
    ASSERT_EQ(table_.Encrypt(context, nullptr, 0), 0u);

    CryptAlgoInfo info{};
    ASSERT_EQ(table_.QueryContext(context, &info), 0u);
    // The expected length drives both checks below, so one test body handles 16-, 20- and 32-byte
    // digests.
    const Bytes expected = Hex(v.value);
    // For a digest context blockSize carries the digest length, for example 20 for SHA-1, and the
    // test requires that.
    ASSERT_EQ(info.blockSize, expected.size());
    EXPECT_EQ(Bytes(info.hashValue, info.hashValue + expected.size()), expected);
    // Bytes past the digest must stay zero: an MD5 value leaves 16 zero bytes at the end of
    // hashValue.
    EXPECT_EQ(Bytes(info.hashValue + expected.size(), info.hashValue + 32), Bytes(32 - expected.size(), 0));
}

// Digest instances get the same v<index> names; the separate suite name keeps them from clashing
// with the cipher ones.
INSTANTIATE_TEST_SUITE_P(Published, DigestKnownAnswer, ::testing::ValuesIn(kDigestVectors),
                         [](const auto& info) { return VectorName(info.index); });

}  // namespace
}  // namespace cvalgopen::test
