// The cryptlib layer on its own: start and end, capacity, key ranges and the
// catalogue of algorithms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cryptlib/algorithms.h"
#include "platform/cryptlib/cryptlib.h"

namespace cv::cryptlib {
namespace {

class Cryptlib : public ::testing::Test {
protected:
    // Each fixture test starts the library, and TearDown ends it whether or not the test failed,
    // destroying any contexts left behind.
    void SetUp() override { ASSERT_EQ(Init(), kOk); }
    void TearDown() override { End(); }
};

// Not a fixture test, since it checks calls made before Init, a second Init, and a handle used
// after End.
TEST(CryptlibLifecycle, CallsNeedTheLibraryStarted) {
    Handle context = 0;
    uint8_t buffer[16] = {};
    EXPECT_EQ(QueryAlgoMode(kAlgoAes, kModeCbc, nullptr), kErrorNotInited);
    EXPECT_EQ(CreateContext(&context, kAlgoAes, kModeCbc), kErrorNotInited);
    EXPECT_EQ(GetRandom(buffer, sizeof buffer), kErrorNotInited);
    EXPECT_EQ(End(), kErrorNotInited);
    ASSERT_EQ(Init(), kOk);
    EXPECT_EQ(Init(), kErrorInited);
    ASSERT_EQ(CreateContext(&context, kAlgoAes, kModeCbc), kOk);
    ASSERT_EQ(End(), kOk);
    // End took the context with it.
    EXPECT_EQ(LoadKey(context, buffer, 16), kErrorParam1);
    EXPECT_EQ(DestroyContext(context), kErrorParam1);
}

TEST_F(Cryptlib, TableFullGivesMemoryErrorAndRecovers) {
    std::vector<Handle> handles;
    Handle context = 0;
    Status status;
    while ((status = CreateContext(&context, kAlgoSha1, kModeNone)) == kOk) handles.push_back(context);
    EXPECT_EQ(status, kErrorMemory);
    EXPECT_GE(handles.size(), 999u);  // room for everything the cipher host can hand out
    // Freeing a slot in the middle must make room again, and the next create must hand back that
    // very handle.
    ASSERT_EQ(DestroyContext(handles[5]), kOk);
    ASSERT_EQ(CreateContext(&context, kAlgoSha1, kModeNone), kOk);
    EXPECT_EQ(context, handles[5]);  // the freed handle is reused
}

TEST_F(Cryptlib, EveryOfferedAlgorithmRoundTripsAtItsKeyLimits) {
    int offered = 0;
    for (const Algorithm& algo : AllAlgorithms()) {
        if (algo.kind != AlgoKind::BlockCipher && algo.kind != AlgoKind::StreamCipher) continue;
        // Stream ciphers run in stream mode and block ciphers in CBC, which then needs an IV.
        const int mode = algo.kind == AlgoKind::StreamCipher ? kModeStream : kModeCbc;
        if (QueryAlgoMode(algo.number, mode, nullptr) != kOk) continue;  // provider missing here
        ++offered;
        // Each cipher is tried at its smallest, typical and largest key length.
        for (int keyLength : {algo.minKeySize, algo.keySize, algo.maxKeySize}) {
            // 64 bytes are whole blocks for both 8-byte and 16-byte block sizes, as CBC requires.
            std::vector<uint8_t> key(keyLength, 0x5A), iv(algo.blockSize, 0x11), data(64), plain(64);
            for (size_t i = 0; i < data.size(); ++i) plain[i] = data[i] = static_cast<uint8_t>(i);
            Handle enc = 0, dec = 0;
            // One context per direction, so each starts from the same IV with its own chaining.
            ASSERT_EQ(CreateContext(&enc, algo.number, mode), kOk);
            ASSERT_EQ(CreateContext(&dec, algo.number, mode), kOk);
            ASSERT_EQ(LoadKey(enc, key.data(), keyLength), kOk) << algo.name << " " << keyLength;
            ASSERT_EQ(LoadKey(dec, key.data(), keyLength), kOk);
            if (mode == kModeCbc) {
                ASSERT_EQ(LoadIV(enc, iv.data(), algo.blockSize), kOk);
                ASSERT_EQ(LoadIV(dec, iv.data(), algo.blockSize), kOk);
            }
            ASSERT_EQ(Encrypt(enc, data.data(), 64), kOk);
            // Encryption must change the data, so a layer that passed bytes through unchanged
            // would fail here.
            EXPECT_NE(data, plain) << algo.name;
            ASSERT_EQ(Decrypt(dec, data.data(), 64), kOk);
            EXPECT_EQ(data, plain) << algo.name << " " << keyLength;
            DestroyContext(enc);
            DestroyContext(dec);
        }
    }
    EXPECT_GE(offered, 5);  // AES, 3DES, Camellia, ARIA and SM4 need only the default provider
}

// The key's full length counts for RC2 (effective bits = 8 x length), so
// two 16-byte keys that differ only in their last byte must differ.
TEST_F(Cryptlib, Rc2UsesTheWholeKey) {
    // RC2 is offered only with the legacy provider; without it the test is skipped, not failed.
    if (QueryAlgoMode(kAlgoRc2, kModeEcb, nullptr) != kOk) GTEST_SKIP() << "legacy provider not available";
    uint8_t a[16] = {}, b[16] = {};
    b[15] = 1;
    uint8_t blockA[8] = {}, blockB[8] = {};
    Handle ca = 0, cb = 0;
    ASSERT_EQ(CreateContext(&ca, kAlgoRc2, kModeEcb), kOk);
    ASSERT_EQ(CreateContext(&cb, kAlgoRc2, kModeEcb), kOk);
    ASSERT_EQ(LoadKey(ca, a, 16), kOk);
    ASSERT_EQ(LoadKey(cb, b, 16), kOk);
    // Both contexts encrypt the same zero block, so equal outputs would mean the last key byte was
    // ignored.
    ASSERT_EQ(Encrypt(ca, blockA, 8), kOk);
    ASSERT_EQ(Encrypt(cb, blockB, 8), kOk);
    EXPECT_NE(std::memcmp(blockA, blockB, 8), 0);
}

TEST_F(Cryptlib, DescribesAlgorithmsAndRefusesOthers) {
    QueryInfo info;
    // 3DES in ECB has no IV and takes keys from 16 to 24 bytes, with 24 as the typical size.
    ASSERT_EQ(QueryAlgoMode(kAlgo3Des, kModeEcb, &info), kOk);
    EXPECT_STREQ(info.algorithmName, "3DES");
    EXPECT_STREQ(info.modeName, "ECB");
    EXPECT_EQ(info.ivSize, 0);
    EXPECT_EQ(info.minKeySize, 16);
    EXPECT_EQ(info.keySize, 24);
    // Unassigned numbers inside each range, range edges, 0 and a negative number are all refused,
    // both in a cipher mode and with no mode.
    for (int number : {0, 7, 14, 99, 100, 199, 207, 303, -1}) {
        EXPECT_EQ(QueryAlgoMode(number, kModeCbc, &info), kErrorNotAvail) << number;
        EXPECT_EQ(QueryAlgoMode(number, kModeNone, &info), kErrorNotAvail) << number;
    }
    // Modes outside the table, and PKC for a conventional cipher, are refused.
    for (int mode : {-1, 6, 99, 100, 101}) EXPECT_EQ(QueryAlgoMode(kAlgoAes, mode, &info), kErrorNotAvail) << mode;
    Handle context = 0;
    // A null out-pointer is argument 1, a hash in a cipher mode is not available, and a negative
    // handle is argument 1.
    EXPECT_EQ(CreateContext(nullptr, kAlgoAes, kModeCbc), kErrorParam1);
    EXPECT_EQ(CreateContext(&context, kAlgoSha256, kModeCbc), kErrorNotAvail);
    EXPECT_EQ(QueryContext(-5, &info), kErrorParam1);
}

}  // namespace
}  // namespace cv::cryptlib
