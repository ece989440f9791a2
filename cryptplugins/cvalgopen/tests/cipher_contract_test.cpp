// What the sector cipher relies on: per-call IV loads, RetrieveIV giving the
// IV as loaded, refusals that leave data untouched, and independent contexts
// used from several threads.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <thread>

#include "cryptplugins/cvalgopen/tests/plugin_fixture.h"

namespace cvalgopen::test {
namespace {

using CipherContract = PluginTest;

// One disk sector, a multiple of the 16-byte AES block as CBC needs.
constexpr uint32_t kSector = 512;

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    // Example: seed 9 gives 9, 16, 23 and so on, wrapping modulo 256, so each sector's content
    // differs with its seed.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

Bytes SectorIV(uint32_t sector) {
    Bytes iv(16, 0);
    // The sector number goes little-endian into the first 4 bytes with zeros after: sector 1000
    // (0x3E8) gives e8 03 00 00 followed by 12 zeros.
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(sector >> (8 * i));
    return iv;
}

// The same sector through OpenSSL directly, as an independent reference.
Bytes ReferenceAesCbc(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    Bytes out(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // With padding off the output is as long as the input, and for whole blocks EVP_EncryptUpdate
    // writes all of it, so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST_F(CipherContract, SectorsWithAnIVLoadBeforeEachCall) {
    const Bytes key = Pattern(32, 9);
    CryptPluginContext context = CreateKeyed(CVALGOPEN_GUID_AES256, CRYPT_MODE_CBC, key);
    // Out of order and mixed directions, as a disk is used.
    for (uint32_t sector : {5u, 0u, 5u, 1000u, 3u}) {
        const Bytes plain = Pattern(kSector, static_cast<uint8_t>(sector));
        const Bytes iv = SectorIV(sector);
        Bytes buffer = plain;
        ASSERT_EQ(table_.LoadIV(context, iv.data(), 16), 0u);
        ASSERT_EQ(table_.Encrypt(context, buffer.data(), kSector), 0u);
        EXPECT_EQ(buffer, ReferenceAesCbc(key, iv, plain)) << sector;
        // The IV is loaded again because the encrypt just advanced the chain; decrypting from that
        // state would not give plain back.
        ASSERT_EQ(table_.LoadIV(context, iv.data(), 16), 0u);
        ASSERT_EQ(table_.Decrypt(context, buffer.data(), kSector), 0u);
        EXPECT_EQ(buffer, plain) << sector;
    }
}

TEST_F(CipherContract, RetrieveIVGivesTheIVAsLoaded) {
    CryptPluginContext context = CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, Bytes(32, 1));
    Bytes out(16, 0xCC);
    // Retrieving before any LoadIV gets the same status as encrypting without an IV.
    EXPECT_EQ(table_.RetrieveIV(context, out.data()), 4u);  // no IV loaded yet
    const Bytes iv = SectorIV(77);
    ASSERT_EQ(table_.LoadIV(context, iv.data(), 16), 0u);
    Bytes data = Pattern(kSector, 1);
    ASSERT_EQ(table_.Encrypt(context, data.data(), kSector), 0u);
    // Encrypting 512 bytes and then decrypting 64 would move any chained state, yet RetrieveIV
    // must still return the IV as loaded.
    ASSERT_EQ(table_.Decrypt(context, data.data(), 64), 0u);
    ASSERT_EQ(table_.RetrieveIV(context, out.data()), 0u);
    EXPECT_EQ(out, iv);
    EXPECT_EQ(table_.RetrieveIV(context, nullptr), 1u);
}

// Without a new IV, successive calls continue one chain: two halves give
// the same as the whole, in every chaining mode, also for lengths that are
// no multiple of the block in CFB and OFB.
TEST_F(CipherContract, ChainingContinuesAcrossCalls) {
    // 256+256 splits CBC at a block edge, while 100+45 and 7+300 split CFB and OFB inside a block.
    const struct {
        uint32_t mode;
        uint32_t first, second;
    } cases[] = {{CRYPT_MODE_CBC, 256, 256}, {CRYPT_MODE_CFB, 100, 45}, {CRYPT_MODE_OFB, 7, 300}};
    const Bytes iv = SectorIV(9);
    for (const auto& c : cases) {
        // Two contexts with the same key, so one pass over the whole buffer can be compared with
        // two passes over its halves.
        CryptPluginContext whole = CreateKeyed(CVALGOPEN_GUID_AES, c.mode, Bytes(16, 4));
        CryptPluginContext parts = CreateKeyed(CVALGOPEN_GUID_AES, c.mode, Bytes(16, 4));
        const Bytes plain = Pattern(c.first + c.second, 3);
        Bytes a = plain, b = plain;
        ASSERT_EQ(table_.LoadIV(whole, iv.data(), 16), 0u);
        ASSERT_EQ(table_.Encrypt(whole, a.data(), static_cast<uint32_t>(a.size())), 0u);
        ASSERT_EQ(table_.LoadIV(parts, iv.data(), 16), 0u);
        ASSERT_EQ(table_.Encrypt(parts, b.data(), c.first), 0u);
        ASSERT_EQ(table_.Encrypt(parts, b.data() + c.first, c.second), 0u);
        EXPECT_EQ(a, b) << c.mode;
        // A switch of direction without a new IV continues the same chain.
        ASSERT_EQ(table_.LoadIV(parts, iv.data(), 16), 0u);
        // LoadIV resets the chain, after which decrypting the two halves in order must undo the
        // split encryption.
        ASSERT_EQ(table_.Decrypt(parts, b.data(), c.first), 0u);
        ASSERT_EQ(table_.Decrypt(parts, b.data() + c.first, c.second), 0u);
        EXPECT_EQ(b, plain) << c.mode;
    }
}

TEST_F(CipherContract, RefusalsLeaveTheDataUntouched) {
    const Bytes original = Pattern(kSector, 5);
    const Bytes iv = SectorIV(1);
    CryptPluginContext unkeyed = Create(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC);
    CryptPluginContext noIV = CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, Bytes(32, 2));
    CryptPluginContext ready = CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, Bytes(32, 2));
    ASSERT_EQ(table_.LoadIV(ready, iv.data(), 16), 0u);
    CryptPluginContext ecb = CreateKeyed(CVALGOPEN_GUID_DES, CRYPT_MODE_ECB, Bytes(8, 2));
    // It is destroyed at once so its stale handle can be tried below; a second destroy is refused
    // at the end.
    CryptPluginContext destroyed = Create(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC);
    ASSERT_EQ(table_.DestroyContext(destroyed), 0u);
    created_.pop_back();

    // One buffer serves all cases, so a write by any refusal would also show in every later case.
    Bytes buffer = original;
    const struct {
        const char* what;
        CryptPluginContext context;
        uint32_t length;
        CryptStatus expected;
    } cases[] = {
        {"no key", unkeyed, kSector, 5},
        {"no IV", noIV, kSector, 4},
        {"CBC length not whole blocks", ready, 100, 1},
        {"ECB length not whole blocks", ecb, 12, 1},
        {"destroyed context", destroyed, kSector, 1},
        {"context zero", 0, kSector, 1},
        {"unknown context", 4000, kSector, 1},
        {"context beyond any handle", ~static_cast<CryptPluginContext>(0), kSector, 1},
    };
    // Each case is tried in both directions; no key, no IV and the remaining causes each expect
    // their own status.
    for (const auto& c : cases) {
        EXPECT_EQ(table_.Encrypt(c.context, buffer.data(), c.length), c.expected) << c.what;
        EXPECT_EQ(table_.Decrypt(c.context, buffer.data(), c.length), c.expected) << c.what;
        EXPECT_EQ(buffer, original) << c.what;
    }
    // A null buffer is refused for a nonzero length but accepted when the length is zero.
    EXPECT_EQ(table_.Encrypt(ready, nullptr, kSector), 1u);
    EXPECT_EQ(table_.Encrypt(ready, nullptr, 0), 0u);
    EXPECT_EQ(table_.DestroyContext(destroyed), 1u);
}

TEST_F(CipherContract, RefusesBadKeysAndIVs) {
    const Bytes key(64, 1);
    // Each length is wrong for its cipher, for example 15 or 33 for AES and 8 for 3DES, and must
    // be refused with 1.
    const struct {
        CryptGuid algorithm;
        uint32_t mode;
        uint32_t keyLength;
    } badKeys[] = {{CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, 0},  {CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, 15},
                   {CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, 20}, {CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, 33},
                   {CVALGOPEN_GUID_3DES, CRYPT_MODE_CBC, 8}, {CVALGOPEN_GUID_3DES, CRYPT_MODE_CBC, 20},
                   {CVALGOPEN_GUID_SM4, CRYPT_MODE_CBC, 32}};
    for (const auto& c : badKeys) {
        CryptPluginContext context = Create(c.algorithm, c.mode);
        EXPECT_EQ(table_.LoadKey(context, key.data(), c.keyLength), 1u) << c.keyLength;
        // Still unkeyed afterwards, so a good key goes in.
        CryptAlgoInfo info{};
        ASSERT_EQ(table_.QueryContext(context, &info), 0u);
        // info.keySize from the context gives a length the library accepts, so this load shows
        // that the refusal left the context unkeyed.
        EXPECT_EQ(table_.LoadKey(context, key.data(), info.keySize), 0u);
    }
    CryptPluginContext context = CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC, Bytes(32, 1));
    EXPECT_EQ(table_.LoadKey(context, key.data(), 32), 2u);  // a context takes one key
    EXPECT_EQ(table_.LoadKey(Create(CVALGOPEN_GUID_AES, CRYPT_MODE_CBC), nullptr, 32), 1u);
    // Only a 16-byte IV is accepted for AES-CBC; empty, shorter and longer ones are refused.
    for (uint32_t ivLength : {0u, 8u, 15u, 17u, 32u}) EXPECT_EQ(table_.LoadIV(context, key.data(), ivLength), 1u);
    EXPECT_EQ(table_.LoadIV(context, nullptr, 16), 1u);
    // ECB, stream ciphers and hashes have no IV.
    EXPECT_EQ(table_.LoadIV(CreateKeyed(CVALGOPEN_GUID_AES, CRYPT_MODE_ECB, Bytes(16, 1)), key.data(), 16), 2u);
    // A hash context has no IV either, so loading or retrieving one gets the same status as for
    // ECB.
    EXPECT_EQ(table_.LoadIV(Create(CVALGOPEN_GUID_SHA256, CRYPT_MODE_NONE), key.data(), 16), 2u);
    Bytes out(16);
    EXPECT_EQ(table_.RetrieveIV(Create(CVALGOPEN_GUID_SHA256, CRYPT_MODE_NONE), out.data()), 2u);
}

TEST_F(CipherContract, HashContextLifecycle) {
    CryptPluginContext hash = Create(CVALGOPEN_GUID_SHA256, CRYPT_MODE_NONE);
    CryptAlgoInfo info{};
    ASSERT_EQ(table_.QueryContext(hash, &info), 0u);
    EXPECT_EQ(Bytes(info.hashValue, info.hashValue + 32), Bytes(32, 0));  // not finished yet
    Bytes data = Text("abc");
    // Decrypt and LoadKey on a plain hash get the same status as an IV load for ECB.
    EXPECT_EQ(table_.Decrypt(hash, data.data(), 3), 2u);
    EXPECT_EQ(table_.LoadKey(hash, data.data(), 3), 2u);
    ASSERT_EQ(table_.Encrypt(hash, data.data(), 3), 0u);
    EXPECT_EQ(data, Text("abc"));  // hashing leaves the data as it is
    // Encrypt with a null buffer and zero length finishes the hash; after that, more data or
    // another finish is refused.
    ASSERT_EQ(table_.Encrypt(hash, nullptr, 0), 0u);
    EXPECT_EQ(table_.Encrypt(hash, data.data(), 3), 1u);  // finished
    EXPECT_EQ(table_.Encrypt(hash, nullptr, 0), 1u);
    ASSERT_EQ(table_.QueryContext(hash, &info), 0u);
    // This matches the SHA-256 "abc" row of the known-answer table.
    EXPECT_EQ(Bytes(info.hashValue, info.hashValue + 32),
              Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(table_.Encrypt(Create(CVALGOPEN_GUID_HMAC_SHA1, CRYPT_MODE_NONE), data.data(), 3), 5u);  // no key
}

// Each thread works its own contexts while contexts come and go elsewhere.
TEST_F(CipherContract, ContextsWorkConcurrently) {
    // Four worker threads each own one AES-CBC context; sector numbers t*300+r keep their IVs
    // apart, 0-299 for thread 0 up to 900-1199 for thread 3.
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    const Bytes key = Pattern(32, 1);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CryptPluginContext context = 0;
            // A failed setup counts as a mismatch, so the test fails instead of quietly dropping
            // the thread.
            if (table_.CreateContext(&context, CVALGOPEN_GUID_AES, CRYPT_MODE_CBC) != 0 ||
                table_.LoadKey(context, key.data(), 32) != 0) {
                ++mismatches;
                return;
            }
            for (int r = 0; r < kRounds; ++r) {
                const uint32_t sector = static_cast<uint32_t>(t * kRounds + r);
                const Bytes iv = SectorIV(sector);
                Bytes buffer = Pattern(kSector, static_cast<uint8_t>(sector));
                // Statuses are not checked here; a failed load or encrypt leaves the buffer unlike
                // the reference and is counted.
                table_.LoadIV(context, iv.data(), 16);
                table_.Encrypt(context, buffer.data(), kSector);
                if (buffer != ReferenceAesCbc(key, iv, Pattern(kSector, static_cast<uint8_t>(sector)))) ++mismatches;
            }
            table_.DestroyContext(context);
        });
    }
    // A fifth thread creates and destroys SHA-1 contexts, so handles appear and vanish while the
    // workers run.
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
            CryptPluginContext context = 0;
            if (table_.CreateContext(&context, CVALGOPEN_GUID_SHA1, CRYPT_MODE_NONE) == 0) {
                table_.DestroyContext(context);
            }
        }
    });
    // All threads are joined before mismatches is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace cvalgopen::test
