// Crypt_DeriveKey against OpenSSL's PBKDF2-HMAC with 16 iterations, through
// the cryptlib plug-in's hash contexts.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/cipher_host_environment.h"

namespace {

// Registered with gtest, so its SetUp runs before the first test and its TearDown after the last;
// every Crypt_ call below relies on that.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using Bytes = std::vector<uint8_t>;

// A CBC context; the first block of zeros encrypted under a zero IV shows which key it holds.
class Target {
public:
    explicit Target(const CryptGuid& cipher) {
        EXPECT_EQ(Crypt_CreateContext(&handle_, cipher, CRYPT_MODE_CBC), CRYPT_OK);
    }
    ~Target() { Crypt_DestroyContext(handle_); }
    CryptContextHandle handle() const { return handle_; }
    // The IV is reloaded each time, so the result depends only on the key: one zero block under
    // CBC with a zero IV is the block cipher applied to zeros.
    Bytes Fingerprint() const {
        Bytes block(16, 0), iv(16, 0);
        EXPECT_EQ(Crypt_LoadIV(handle_, iv.data(), 16), CRYPT_OK);
        EXPECT_EQ(Crypt_Encrypt(handle_, block.data(), 16), CRYPT_OK);
        return block;
    }

private:
    CryptContextHandle handle_ = 0;
};

Bytes OpenSslFingerprint(const char* cipherName, const Bytes& key) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cipherName, nullptr);
    EXPECT_NE(cipher, nullptr) << cipherName;
    // Padding is off, so 16 bytes in give 16 bytes out; out is sized for the larger bound
    // EncryptUpdate allows and then cut to one block.
    Bytes block(16, 0), iv(16, 0), out(32, 0);
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &length, block.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(16);
    return out;
}

Bytes Password(size_t length) {
    Bytes password(length);
    // Lowercase letters repeating from 'a'; a 65-byte password is 'a' to 'z' twice and then 'a' to
    // 'm'.
    for (size_t i = 0; i < length; ++i) password[i] = static_cast<uint8_t>('a' + i % 26);
    return password;
}

struct DeriveCase {
    const char* name;
    CryptGuid hash;
    // A function returning the OpenSSL digest, called when the test runs.
    const EVP_MD* (*md)();
    CryptGuid cipher;
    const char* opensslCipher;
    size_t keyLength;
};

// SHA-1 into a 32-byte key takes two blocks, the second cut to 12 bytes;
// SHA-256 into SM4's 16-byte key takes one block, cut in half.
const DeriveCase kCases[] = {
    {"Sha1Aes256", CVALGOPEN_GUID_SHA1, EVP_sha1, CVALGOPEN_GUID_AES, "AES-256-CBC", 32},
    {"Md5Aes256", CVALGOPEN_GUID_MD5, EVP_md5, CVALGOPEN_GUID_AES, "AES-256-CBC", 32},
    {"Sha256Aes256", CVALGOPEN_GUID_SHA256, EVP_sha256, CVALGOPEN_GUID_AES, "AES-256-CBC", 32},
    {"Sha256Sm4", CVALGOPEN_GUID_SHA256, EVP_sha256, CVALGOPEN_GUID_SM4, "SM4-CBC", 16},
};

class DeriveKeyMatchesPbkdf2 : public ::testing::TestWithParam<std::tuple<DeriveCase, size_t>> {};

TEST_P(DeriveKeyMatchesPbkdf2, ForPasswordLength) {
    const auto& [c, passwordLength] = GetParam();
    const Bytes password = Password(passwordLength);
    // The salt holds zero bytes, so it must be passed by its length and not as a C string.
    const Bytes salt = {'s', 'a', 'l', 't', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes expected(c.keyLength);
    // PBKDF2 with 16 iterations and the case's hash gives the key Crypt_DeriveKey is expected to
    // load.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                salt.data(), static_cast<int>(salt.size()), 16, c.md(),
                                static_cast<int>(expected.size()), expected.data()),
              1);

    Target target(c.cipher);
    ASSERT_EQ(Crypt_DeriveKey(target.handle(), c.hash, password.data(), static_cast<uint32_t>(password.size()),
                              salt.data(), static_cast<uint32_t>(salt.size())),
              CRYPT_OK);
    EXPECT_EQ(target.Fingerprint(), OpenSslFingerprint(c.opensslCipher, expected));
}

// Each case runs with passwords of 0, 64 and 65 bytes: 64 is the HMAC block size of SHA-1, MD5 and
// SHA-256, and HMAC hashes a longer key first, so 65 takes the other path.
INSTANTIATE_TEST_SUITE_P(HashesAndPasswords, DeriveKeyMatchesPbkdf2,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 64, 65)),
                         [](const auto& info) {
                             // Test names read like Sha256Sm4_Password65.
                             return std::string(std::get<0>(info.param).name) + "_Password" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A null salt with length 0 is accepted, and PBKDF2 then feeds HMAC only the 4-byte block counter.
TEST(DeriveKey, EmptySaltWithNullPointerIsJustTheCounter) {
    const Bytes password = Password(20);
    Bytes expected(32);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), 20, nullptr, 0, 16, EVP_sha1(), 32,
                                expected.data()),
              1);
    Target target(CVALGOPEN_GUID_AES);
    ASSERT_EQ(Crypt_DeriveKey(target.handle(), CVALGOPEN_GUID_SHA1, password.data(), 20, nullptr, 0), CRYPT_OK);
    EXPECT_EQ(target.Fingerprint(), OpenSslFingerprint("AES-256-CBC", expected));
}

TEST(DeriveKey, RefusalsLeaveThePreviousKeyLoaded) {
    const Bytes password = Password(10);
    const uint8_t salt[4] = {1, 2, 3, 4};
    Target target(CVALGOPEN_GUID_AES);
    // A known key is loaded first, so each refusal below can be checked against its fingerprint.
    ASSERT_EQ(Crypt_DeriveKey(target.handle(), CVALGOPEN_GUID_SHA1, password.data(), 10, salt, 4), CRYPT_OK);
    const Bytes before = target.Fingerprint();

    const CryptGuid unknown = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    // Argument and lookup errors are expected to give CRYPT_INVALID, while a listed algorithm that
    // cannot serve as a hash gives CRYPT_FAILURE.
    struct Refusal {
        const char* what;
        CryptContextHandle handle;
        CryptGuid hash;
        const void* salt;
        uint32_t saltLength;
        CryptStatus expected;
    } refusals[] = {
        {"null salt with a length", target.handle(), CVALGOPEN_GUID_SHA1, nullptr, 4, CRYPT_INVALID},
        {"hash nobody lists", target.handle(), unknown, salt, 4, CRYPT_INVALID},
        {"handle never allocated", 998, CVALGOPEN_GUID_SHA1, salt, 4, CRYPT_INVALID},
        {"a cipher named as the hash", target.handle(), CVALGOPEN_GUID_AES, salt, 4, CRYPT_FAILURE},
    };
    // After every refusal the fingerprint must match the one taken before, so a refused call has
    // left the key in place.
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Crypt_DeriveKey(r.handle, r.hash, password.data(), 10, r.salt, r.saltLength), r.expected) << r.what;
        EXPECT_EQ(target.Fingerprint(), before) << r.what;
    }
}

}  // namespace
