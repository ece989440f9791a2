// The container header: block layout, save/load round trips, key changes and
// the reader's refusals.
#include <gtest/gtest.h>

#include <functional>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/algo_info.h"
#include "volume/cipher_context.h"
#include "volume/header_keys.h"
#include "volume/header_layout.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"

namespace cv::volume::testing {
namespace {

// Registered at namespace scope, so gtest holds the environment before any test runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

// The phrase is 28 characters long, which is the length passed directly to Image_SaveHeader below.
const Bytes kPassword = Material("correct horse battery staple");

// A null buffer with size 0 asks for the needed size, and a null buffer with a non-zero size is
// refused. A buffer one byte short is refused without being written.
TEST(HeaderSave, SizeQueryAndBufferChecks) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    uint32_t size = 0;
    ASSERT_EQ(Image_SaveHeader(&header, kPassword.data(), 28, nullptr, &size), IMAGE_OK);
    EXPECT_EQ(size, 512u);  // 64 + 144 + 16 + 32 + 16 = 272 bytes, one sector
    size = 512;
    EXPECT_EQ(Image_SaveHeader(&header, kPassword.data(), 28, nullptr, &size), IMAGE_BAD_SIZE);
    Bytes small(511, 0xEE);
    size = 511;
    EXPECT_EQ(Image_SaveHeader(&header, kPassword.data(), 28, small.data(), &size), IMAGE_BUFFER_TOO_SMALL);
    // The 0xEE fill shows the refused save wrote nothing.
    EXPECT_EQ(small, Bytes(511, 0xEE));
    // The in-memory header keeps its zero positions; only the block carries them.
    Bytes block = SaveBlock(header, kPassword);
    EXPECT_EQ(+header.HeaderLength, 0u);
    EXPECT_EQ(+header.MasterKeyOffset, 0u);
    ImageHeader loaded{};
    ASSERT_EQ(LoadBlock(block, kPassword, loaded), IMAGE_OK);
    // The positions follow the saved layout. The master-key IV at 208 is 64 header-IV bytes plus
    // the 144-byte body. The master key at 224 is 208 plus the 16-byte IV, and the scrambler IV at
    // 256 is 224 plus the 32-byte key, ending at 272 inside the 512-byte header.
    EXPECT_EQ(+loaded.HeaderLength, 512u);
    EXPECT_EQ(+loaded.MasterKeyIVOffset, 208u);
    EXPECT_EQ(+loaded.MasterKeyIVLength, 16u);
    EXPECT_EQ(+loaded.MasterKeyOffset, 224u);
    EXPECT_EQ(+loaded.MasterKeyLength, 32u);
    EXPECT_EQ(+loaded.ScramblerIVOffset, 256u);
    EXPECT_EQ(+loaded.ScramblerIVLength, 16u);
    EXPECT_EQ(+loaded.ScrambleFlags, 0u);
    ExpectSameVolume(header, loaded);
}

TEST(HeaderSave, EightByteBlockCiphersFitOneSectorToo) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_3DES, CVALGOPEN_GUID_MD5, CVALGOPEN_GUID_3DES);
    uint32_t size = 0;
    ASSERT_EQ(Image_SaveHeader(&header, kPassword.data(), 28, nullptr, &size), IMAGE_OK);
    EXPECT_EQ(size, 512u);  // 64 + 136 + 8 + 24 + 8 = 240
}

// The tail from 272 to 511 is 240 bytes. If these bytes are random, two saves match at a given
// byte with chance 1 in 256, so more than 200 differing bytes is expected.
TEST(HeaderSave, TwoSavesDifferInPaddingAndBothDecode) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES);
    Bytes first = SaveBlock(header, kPassword);
    Bytes second = SaveBlock(header, kPassword);
    size_t tailDiffers = 0;
    for (size_t i = 272; i < 512; ++i) tailDiffers += first[i] != second[i];
    EXPECT_GT(tailDiffers, 200u);
    // The encrypted body also differs between two saves of the same header, yet both blocks decode
    // to the same volume.
    EXPECT_NE(Bytes(first.begin() + 64, first.begin() + 272), Bytes(second.begin() + 64, second.begin() + 272));
    for (const Bytes* block : {&first, &second}) {
        ImageHeader loaded{};
        ASSERT_EQ(LoadBlock(*block, kPassword, loaded), IMAGE_OK);
        ExpectSameVolume(header, loaded);
    }
}

TEST(HeaderKeys, KeyChangeKeepsTheVolumeAndDropsTheOldKey) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    Bytes oldBlock = SaveBlock(header, kPassword);
    ImageHeader loaded{};
    ASSERT_EQ(LoadBlock(oldBlock, kPassword, loaded), IMAGE_OK);
    const Bytes newPassword = Material("another one");
    // A key change here is a load under the old password followed by a save of the result under
    // the new one, and the volume must survive it.
    Bytes newBlock = SaveBlock(loaded, newPassword);
    ImageHeader reloaded{};
    ASSERT_EQ(LoadBlock(newBlock, newPassword, reloaded), IMAGE_OK);
    ExpectSameVolume(header, reloaded);
    // The old password is then refused, and the failed load marks ScrambleFlags with 0xFFFFFFFF.
    EXPECT_EQ(LoadBlock(newBlock, kPassword, reloaded), IMAGE_NO_MATCH);
    EXPECT_EQ(+reloaded.ScrambleFlags, 0xFFFFFFFFu);
}

TEST(HeaderKeys, RenewKeepsIdentityAndTimeButNotTheKeys) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    ImageHeader renewed = header;
    // Renewal takes a new header, hash and data algorithm. The checks below show the first one
    // sets both HeaderAlgo and KeyAlgo, while the disk ID and creation time carry over.
    ASSERT_EQ(Image_RenewHeaderKeys(&renewed, CVALGOPEN_GUID_3DES, CVALGOPEN_GUID_MD5, CVALGOPEN_GUID_AES), IMAGE_OK);
    EXPECT_EQ(0, std::memcmp(renewed.DiskID, header.DiskID, 16));
    EXPECT_EQ(+renewed.CreationTime, +header.CreationTime);
    EXPECT_NE(0, std::memcmp(renewed.MasterKey, header.MasterKey, 32));
    EXPECT_NE(0, std::memcmp(renewed.HeaderIV, header.HeaderIV, 64));
    EXPECT_TRUE(renewed.HeaderAlgo == CVALGOPEN_GUID_3DES && renewed.KeyAlgo == CVALGOPEN_GUID_3DES);
    ImageHeader loaded{};
    ASSERT_EQ(LoadBlock(SaveBlock(renewed, kPassword), kPassword, loaded), IMAGE_OK);
    ExpectSameVolume(renewed, loaded);
}

TEST(HeaderKeys, RefusedRenewLeavesTheHeaderAsItWas) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    ImageHeader renewed = header;
    // A hash given as the data cipher is refused, and the memcmp over the whole struct shows not
    // one byte of the header changed.
    EXPECT_EQ(Image_RenewHeaderKeys(&renewed, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_SHA1),
              IMAGE_CRYPT_FAILED);
    EXPECT_EQ(0, std::memcmp(&renewed, &header, sizeof(header)));
}

// Sector size 0 and a null header are size errors, while a hash as the header cipher is a cipher
// failure.
TEST(HeaderCreate, Refusals) {
    ImageHeader header{};
    EXPECT_EQ(Image_CreateHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, 1, 0, &header),
              IMAGE_BAD_SIZE);
    EXPECT_EQ(Image_CreateHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, 1, 512, nullptr),
              IMAGE_BAD_SIZE);
    EXPECT_EQ(Image_CreateHeader(CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES, 1, 512, &header),
              IMAGE_CRYPT_FAILED);
}

// The salt layout, traced from the checks: material length at 0, key length at 4, hash GUID at 8
// to 23, cipher GUID at 24 to 39, the 15-byte label at 40 to 54, then padding at 55.
TEST(HeaderSalt, BodySaltFor20BytesOfMaterial) {
    uint8_t salt[kMaxKdfSalt];
    size_t length = Image_BuildKdfSalt(CVALGOPEN_GUID_SHA1, 20, CVALGOPEN_GUID_AES, 32, nullptr,
                                       HeaderKeyLabel(HeaderKey::Body), salt);
    ASSERT_EQ(length, 56u);  // 4 + 4 + 16 + 16 + 15, one zero byte of padding
    EXPECT_EQ(salt[0], 20);
    EXPECT_EQ(salt[4], 32);
    EXPECT_EQ(0, std::memcmp(salt + 8, &CVALGOPEN_GUID_SHA1, 16));
    EXPECT_EQ(0, std::memcmp(salt + 24, &CVALGOPEN_GUID_AES, 16));
    EXPECT_EQ(0, std::memcmp(salt + 40, "Lid Vault Phase", 15));
    EXPECT_EQ(salt[55], 0);
    const uint8_t diskId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Image_BuildKdfSalt(CVALGOPEN_GUID_SHA1, 20, CVALGOPEN_GUID_AES, 32, diskId,
                                 HeaderKeyLabel(HeaderKey::MasterKeyIV), salt),
              80u);  // the longest: 56 + 22
}

TEST(HeaderLoad, WrongKeyMaterialAfterEveryPair) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    Bytes block = SaveBlock(header, kPassword);
    ImageHeader loaded{};
    // A sentinel Version that a failed load must leave in place.
    loaded.Version = 0x12345678;
    EXPECT_EQ(LoadBlock(block, Material("wrong"), loaded), IMAGE_NO_MATCH);
    EXPECT_EQ(+loaded.ScrambleFlags, 0xFFFFFFFFu);
    EXPECT_EQ(+loaded.Version, 0x12345678u);  // a failed load hands back nothing decoded
    // Empty key material is refused the same way as wrong material, not as a bad argument.
    EXPECT_EQ(LoadBlock(block, Bytes{}, loaded), IMAGE_NO_MATCH);
}

TEST(HeaderLoad, ShortBlocks) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    const Bytes block = SaveBlock(header, kPassword);
    struct {
        size_t length;
        int expected;
    } cases[] = {
        {0, IMAGE_INCOMPLETE},   {64, IMAGE_INCOMPLETE},
        {80, IMAGE_NO_MATCH},     // too short for any cipher's check value: every trial skipped
        {207, IMAGE_INCOMPLETE},  // check value decrypts, body does not fit
        {260, IMAGE_INCOMPLETE},  // scrambler IV field reaches beyond the block
        {272, IMAGE_OK},          // everything the header needs
    };
    // Each case passes a prefix of the good block straight to Image_LoadHeader, so the reader sees
    // exactly that many bytes.
    for (const auto& c : cases) {
        ImageHeader loaded{};
        Bytes part(block.begin(), block.begin() + c.length);
        EXPECT_EQ(Image_LoadHeader(part.data(), static_cast<uint32_t>(c.length), kPassword.data(),
                                   static_cast<uint32_t>(kPassword.size()), &loaded),
                  c.expected)
            << c.length;
    }
}

// Decrypts the block's body, changes decoded fields and encrypts it again, as
// a writer with other ideas would.
void RewriteBody(Bytes& block, const ImageHeader& header, const Bytes& material,
                 const std::function<void(ImageHeader&)>& change) {
    // The body length and IV length come from the cipher of the unchanged header, so the key is
    // derived with the original algorithms even when change rewrites them.
    AlgoLengths lengths = GetAlgoInfo(header.HeaderAlgo);
    uint32_t bodyLength = BodyLength(lengths);
    RegionKey key{HeaderKey::Body, header.HeaderAlgo, lengths.key, header.HashAlgo, nullptr};
    KeyMaterial km{material.data(), static_cast<uint32_t>(material.size())};
    // The first pass decrypts the body in place. The second applies change to the decoded fields
    // and encrypts them again, and each pass uses a fresh CBC context.
    for (Direction direction : {Direction::Decrypt, Direction::Encrypt}) {
        if (direction == Direction::Encrypt) {
            ImageHeader fields{};
            // Copies the header IV and the decoded body into the struct's leading bytes. This
            // relies on ImageHeader starting with the header IV, followed by the body fields from
            // HeaderAlgo on. Only the body is written back, so the header IV stays as saved.
            std::memcpy(&fields, block.data(), kHeaderIVLength + kBodyFieldsLength);
            change(fields);
            std::memcpy(block.data() + kHeaderIVLength, &fields.HeaderAlgo, kBodyFieldsLength);
        }
        CipherContext context;
        ASSERT_EQ(context.Create(header.HeaderAlgo, CRYPT_MODE_CBC), CRYPT_OK);
        // The IV is taken from the start of the block, the header IV field, and the body follows
        // it.
        ASSERT_EQ(CryptRegion(context.get(), key, km, block.data(), lengths.iv, block.data() + kHeaderIVLength,
                              bodyLength, direction)
                      .step,
                  0);
    }
}

// Each case starts from a fresh copy of the saved block. Every refusal, whatever its status, must
// leave the 0xFFFFFFFF ScrambleFlags mark.
TEST(HeaderLoad, RefusesWhatTheBodyGetsWrong) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    const Bytes original = SaveBlock(header, kPassword);
    const CryptGuid unknown = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct {
        const char* what;
        std::function<void(ImageHeader&)> change;
        int expected;
    } cases[] = {
        {"version 2", [](ImageHeader& h) { h.Version = 0x00020000; }, IMAGE_UNKNOWN_VERSION},
        {"version 0", [](ImageHeader& h) { h.Version = 0; }, IMAGE_NO_MATCH},
        {"master-key IV length", [](ImageHeader& h) { h.MasterKeyIVLength = 32; }, 260},
        {"master-key IV past the header", [](ImageHeader& h) { h.MasterKeyIVOffset = 500; }, 260},
        {"master key length", [](ImageHeader& h) { h.MasterKeyLength = 16; }, 516},
        {"master key offset wraps", [](ImageHeader& h) { h.MasterKeyOffset = 0xFFFFFFF0; }, 516},
        {"scrambler IV length", [](ImageHeader& h) { h.ScramblerIVLength = 0; }, 772},
        {"scrambler IV past the header", [](ImageHeader& h) { h.ScramblerIVOffset = 510; }, 772},
        {"field past the block",
         [](ImageHeader& h) {
             // A header length of 8192 lets offset 4096 pass the header-length bounds. The offset
             // still lies past the 512-byte block, so the reader reports an incomplete block
             // rather than a bad field.
             h.HeaderLength = 8192;
             h.ScramblerIVOffset = 4096;
         },
         IMAGE_INCOMPLETE},
        {"unknown key cipher", [&](ImageHeader& h) { h.KeyAlgo = unknown; }, IMAGE_CRYPT_FAILED},
        {"hash as data cipher", [](ImageHeader& h) { h.DataAlgo = CVALGOPEN_GUID_SHA1; }, IMAGE_CRYPT_FAILED},
    };
    for (const auto& c : cases) {
        Bytes block = original;
        RewriteBody(block, header, kPassword, c.change);
        ImageHeader loaded{};
        EXPECT_EQ(LoadBlock(block, kPassword, loaded), c.expected) << c.what;
        EXPECT_EQ(+loaded.ScrambleFlags, 0xFFFFFFFFu) << c.what;
    }
}

// Minor version 1 loads with ScrambleFlags 1, whereas the default header loads with 0.
TEST(HeaderLoad, MinorVersionTurnsScramblingOff) {
    ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
    header.Version = 0x00010001;
    ImageHeader loaded{};
    ASSERT_EQ(LoadBlock(SaveBlock(header, kPassword), kPassword, loaded), IMAGE_OK);
    EXPECT_EQ(+loaded.ScrambleFlags, 1u);
}

// Every cipher the plug-in offers in CBC as header, key and data cipher, with every hash.
TEST(HeaderRoundTrip, EveryCipherAndHashPair) {
    // The non-empty checks keep the loops from passing with nothing tested.
    AlgorithmKinds kinds = QueryAlgorithmKinds();
    ASSERT_FALSE(kinds.ciphers.empty());
    ASSERT_FALSE(kinds.hashes.empty());
    for (const CryptGuid& cipher : kinds.ciphers) {
        for (const CryptGuid& hash : kinds.hashes) {
            // Data1 of each GUID, in hex, names the failing pair.
            SCOPED_TRACE(::testing::Message() << std::hex << "cipher " << cipher.Data1 << " hash " << hash.Data1);
            ImageHeader header = NewHeader(cipher, hash, cipher);
            ImageHeader loaded{};
            ASSERT_EQ(LoadBlock(SaveBlock(header, kPassword), kPassword, loaded), IMAGE_OK);
            ExpectSameVolume(header, loaded);
        }
    }
}

}  // namespace
}  // namespace cv::volume::testing
