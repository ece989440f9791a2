// CBC through the layer keeps its own chaining value (cbc_chaining.h): a long
// random run of IV loads, encryptions and decryptions of random whole-block
// lengths must give exactly what OpenSSL's plain CBC gives from the same
// chaining value.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "platform/cryptlib/cryptlib.h"

namespace cv::cryptlib {
namespace {

using Bytes = std::vector<uint8_t>;

// Plain CBC of whole blocks from a chaining value, which it moves on.
Bytes PlainCbc(const char* name, const Bytes& key, Bytes& chain, bool encrypt, const Bytes& in) {
    // Fetched from OpenSSL's default library context rather than the layer's own, so the reference
    // shares nothing with the code under test.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size());
    int written = 0;
    // Padding is off so the output is exactly the input length; the test feeds only whole blocks.
    const bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), chain.data(), encrypt, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    EXPECT_TRUE(ok) << name;
    // The next chaining value is the last ciphertext block, which is the output when encrypting
    // and the input when decrypting. E.g. 48 bytes of AES leave bytes 32 to 47 as the chain, and
    // an empty run leaves the chain unchanged.
    if (!in.empty()) {
        const Bytes& ciphertext = encrypt ? out : in;
        chain.assign(ciphertext.end() - static_cast<long>(chain.size()), ciphertext.end());
    }
    return out;
}

TEST(CbcChaining, RandomCallsMatchPlainCbc) {
    const struct {
        int algorithm;
        const char* name;
        size_t keyLength, blockSize;
        bool ivBeforeKey;
    } cases[] = {
        {kAlgoAes, "AES-128-CBC", 16, 16, false},           {kAlgoAes, "AES-256-CBC", 32, 16, true},
        {kAlgo3Des, "DES-EDE3-CBC", 24, 8, false},          {kAlgo3Des, "DES-EDE-CBC", 16, 8, true},
        {kAlgoCamellia, "CAMELLIA-192-CBC", 24, 16, false},
    };
    ASSERT_EQ(Init(), kOk);
    // A fixed seed makes every failure repeatable.
    std::mt19937 random(20240611);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(random());
        return b;
    };
    for (const auto& c : cases) {
        const Bytes key = bytes(c.keyLength);
        // loaded is the IV as last loaded, which RetrieveIV must return, while chain follows the
        // chaining and feeds the reference.
        Bytes loaded = bytes(c.blockSize), chain = loaded;
        Handle context = 0;
        ASSERT_EQ(CreateContext(&context, c.algorithm, kModeCbc), kOk) << c.name;
        const auto ivLength = static_cast<uint32_t>(c.blockSize);
        // Either order of key and first IV.
        EXPECT_EQ(c.ivBeforeKey ? LoadIV(context, loaded.data(), ivLength) : kOk, kOk);
        ASSERT_EQ(LoadKey(context, key.data(), static_cast<uint32_t>(c.keyLength)), kOk) << c.name;
        EXPECT_EQ(c.ivBeforeKey ? kOk : LoadIV(context, loaded.data(), ivLength), kOk);
        for (int step = 0; step < 3000; ++step) {
            // One step in five loads a fresh IV and restarts both values; odd picks encrypt and
            // even nonzero picks decrypt.
            const unsigned pick = random() % 5;
            if (pick == 0) {
                loaded = chain = bytes(c.blockSize);
                ASSERT_EQ(LoadIV(context, loaded.data(), ivLength), kOk);
                continue;
            }
            const bool encrypt = pick % 2 == 1;
            Bytes data = bytes(c.blockSize * (random() % 70));  // lengths of 0 included
            // Computed before the layer's call, since PlainCbc moves chain on to the state the
            // layer should be in afterwards.
            const Bytes expected = PlainCbc(c.name, key, chain, encrypt, data);
            const auto length = static_cast<uint32_t>(data.size());
            ASSERT_EQ(encrypt ? Encrypt(context, data.data(), length) : Decrypt(context, data.data(), length), kOk);
            ASSERT_EQ(data, expected) << c.name << " step " << step << (encrypt ? " encrypt" : " decrypt");
            Bytes retrieved(c.blockSize);
            ASSERT_EQ(RetrieveIV(context, retrieved.data()), kOk);
            // RetrieveIV must keep returning the loaded IV however far the chaining has moved.
            ASSERT_EQ(retrieved, loaded) << c.name << " step " << step;
        }
        ASSERT_EQ(DestroyContext(context), kOk);
    }
    ASSERT_EQ(End(), kOk);
}

}  // namespace
}  // namespace cv::cryptlib
