// The sector cipher: round trips, the scrambler's terms, and the stored
// format checked against OpenSSL directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/image_crypt.h"
#include "volume/scrambler.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"

namespace cv::volume::testing {
namespace {

// Registers the cipher-host environment for the whole program. gtest owns the object and sets it
// up before any test runs; the pointer exists only so the call happens during static
// initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

// Each byte is seed + 7i + 13(i >> 8), cut to 8 bits. The term 7i alone repeats every 256 bytes,
// so the last term makes byte 256 differ from byte 0 by 13.
Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8) * 13);
    return bytes;
}

// Reads the index-th 32-bit word in host byte order; the caller keeps index * 4 + 4 within the
// buffer.
uint32_t WordAt(const Bytes& bytes, size_t index) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + index * 4, 4);
    return value;
}

// A context over a fresh header; scrambleFlags as the reader would set them.
class SectorContext {
public:
    // The data cipher is passed as NewHeader's first and third argument, with SHA-1 between.
    // EXPECT_EQ reports a failed context creation without stopping the constructor.
    SectorContext(const CryptGuid& dataAlgo, uint32_t scrambleFlags) {
        header_ = NewHeader(dataAlgo, CVALGOPEN_GUID_SHA1, dataAlgo);
        header_.ScrambleFlags = scrambleFlags;
        EXPECT_EQ(Image_CreateCryptContext(&header_, &context_), 0);
    }
    ~SectorContext() { Image_DestroyCryptContext(&context_); }
    ImageCryptContext* get() { return &context_; }
    const ImageHeader& header() const { return header_; }

private:
    ImageHeader header_{};
    ImageCryptContext context_{};
};

// With n = 4, the term for word j sums the n words before it, reaching back into the IV from its
// last word. So j = 0 takes all four IV words plus sector number 5, j = 1 takes w[0], v[3], v[2]
// and v[1], and from j = 4 on only words of w are used. With n = 0 only the sector number remains.
TEST(Scrambler, TermsWithA16ByteIV) {
    const uint32_t v[4] = {1, 10, 100, 1000};
    const uint32_t w[6] = {7, 70, 700, 7000, 70000, 700000};
    EXPECT_EQ(Image_ScramblerSum(w, v, 4, 0, 5), 1000u + 100 + 10 + 1 + 5);
    EXPECT_EQ(Image_ScramblerSum(w, v, 4, 1, 5), 7u + 1000 + 100 + 10);
    EXPECT_EQ(Image_ScramblerSum(w, v, 4, 4, 5), 7000u + 700 + 70 + 7);
    EXPECT_EQ(Image_ScramblerSum(w, v, 4, 5, 5), 70000u + 7000 + 700 + 70);
    EXPECT_EQ(Image_ScramblerSum(w, v, 0, 0, 5), 5u);
}

// The running-sum passes against the term as defined, for both IV sizes in use.
TEST(Scrambler, PassesMatchTheDefinitionAndInvert) {
    // Two and four words are the 8- and 16-byte IVs.
    for (uint32_t n : {2u, 4u}) {
        const Bytes iv = Pattern(64, 3);
        const Bytes plain = Pattern(512, 11);
        Bytes expected = plain;
        std::vector<uint32_t> words(128), v(n);
        for (uint32_t k = 0; k < n; ++k) v[k] = WordAt(iv, k);
        // Builds the expected sector one word at a time. All words are re-read from expected
        // before each step, so word j's sum already sees words 0 to j - 1 scrambled.
        for (uint32_t j = 0; j < 128; ++j) {
            for (uint32_t k = 0; k < 128; ++k) words[k] = WordAt(expected, k);
            uint32_t scrambled = words[j] ^ Image_ScramblerSum(words.data(), v.data(), n, j, 0xFFFFFFFE);
            std::memcpy(expected.data() + j * 4, &scrambled, 4);
        }
        Bytes sector = plain;
        ScrambleSector(sector.data(), 128, iv.data(), n, 0xFFFFFFFE);
        EXPECT_EQ(sector, expected) << n;
        UnscrambleSector(sector.data(), 128, iv.data(), n, 0xFFFFFFFE);
        EXPECT_EQ(sector, plain) << n;
    }
}

struct RoundTripCase {
    const char* name;
    CryptGuid dataAlgo;
    uint32_t scrambleFlags;
};

class SectorRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Five sectors starting at sector 1000 must change when encrypted, even unscrambled, and come back
// exactly when decrypted.
TEST_P(SectorRoundTrip, RestoresThePlaintext) {
    SectorContext context(GetParam().dataAlgo, GetParam().scrambleFlags);
    const Bytes plain = Pattern(512 * 5, 1);
    Bytes buffer = plain;
    ASSERT_EQ(Image_EncryptSectors(context.get(), buffer.data(), 5, 1000), 0);
    EXPECT_NE(buffer, plain);
    ASSERT_EQ(Image_DecryptSectors(context.get(), buffer.data(), 5, 1000), 0);
    EXPECT_EQ(buffer, plain);
}

// ScrambleFlags 0 scrambles and 1 leaves scrambling out, as the case names and the tests below
// show.
INSTANTIATE_TEST_SUITE_P(CiphersAndScrambling, SectorRoundTrip,
                         ::testing::Values(RoundTripCase{"AesScrambled", CVALGOPEN_GUID_AES, 0},
                                           RoundTripCase{"AesPlain", CVALGOPEN_GUID_AES, 1},
                                           RoundTripCase{"TripleDesScrambled", CVALGOPEN_GUID_3DES, 0},
                                           RoundTripCase{"BlowfishPlain", CVALGOPEN_GUID_BLOWFISH, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decrypts as sector 11 what was encrypted as sector 10. When scrambled, only word 0 of each
// sector comes out wrong, because the sector number enters only the first word's sum. When
// unscrambled, nothing differs, so the sector number reaches nothing else.
TEST(SectorCipher, WrongSectorNumberChangesOnlyTheFirstWordWhenScrambled) {
    for (uint32_t flags : {0u, 1u}) {
        SectorContext context(CVALGOPEN_GUID_AES, flags);
        const Bytes plain = Pattern(1024, 9);
        Bytes buffer = plain;
        ASSERT_EQ(Image_EncryptSectors(context.get(), buffer.data(), 2, 10), 0);
        ASSERT_EQ(Image_DecryptSectors(context.get(), buffer.data(), 2, 11), 0);
        for (size_t sector = 0; sector < 2; ++sector) {
            for (size_t word = 0; word < 128; ++word) {
                bool same = WordAt(buffer, sector * 128 + word) == WordAt(plain, sector * 128 + word);
                EXPECT_EQ(same, flags != 0 || word != 0)
                    << "flags " << flags << " sector " << sector << " word " << word;
            }
        }
    }
}

// Two equal plaintext sectors encrypt to equal bytes unless scrambling brings in their different
// sector numbers.
TEST(SectorCipher, IdenticalSectorsDifferOnlyWhenScrambled) {
    for (uint32_t flags : {0u, 1u}) {
        SectorContext context(CVALGOPEN_GUID_AES, flags);
        Bytes sector = Pattern(512, 5);
        Bytes buffer = sector;
        buffer.insert(buffer.end(), sector.begin(), sector.end());
        ASSERT_EQ(Image_EncryptSectors(context.get(), buffer.data(), 2, 0), 0);
        EXPECT_EQ(std::equal(buffer.begin(), buffer.begin() + 512, buffer.begin() + 512), flags != 0) << flags;
    }
}

// A count of zero succeeds and touches no byte.
TEST(SectorCipher, ZeroSectorsLeaveTheBufferAlone) {
    SectorContext context(CVALGOPEN_GUID_AES, 0);
    Bytes buffer = Pattern(512, 2);
    EXPECT_EQ(Image_EncryptSectors(context.get(), buffer.data(), 0, 0), 0);
    EXPECT_EQ(Image_DecryptSectors(context.get(), buffer.data(), 0, 0), 0);
    EXPECT_EQ(buffer, Pattern(512, 2));
}

// The stored format, built with OpenSSL alone: scramble, then AES-256-CBC with
// the scrambled sector's last 16 bytes as IV.
TEST(SectorCipher, StoredSectorsMatchTheFormatBuiltWithOpenSsl) {
    SectorContext context(CVALGOPEN_GUID_AES, 0);
    const ImageHeader& header = context.header();
    const uint32_t sectorNumber = 77;
    Bytes expected = Pattern(512, 4);
    ScrambleSector(expected.data(), 128, header.ScramblerIV, 4, sectorNumber);
    // The IV is taken after scrambling, from the sector's last 16 bytes.
    Bytes iv(expected.end() - 16, expected.end());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, header.MasterKey, iv.data()), 1);
    // Padding is off and there is no final call, so 512 bytes in give exactly 512 bytes out,
    // written over the input in place.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int length = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &length, expected.data(), 512), 1);
    EVP_CIPHER_CTX_free(ctx);

    Bytes stored = Pattern(512, 4);
    ASSERT_EQ(Image_EncryptSectors(context.get(), stored.data(), 1, sectorNumber), 0);
    EXPECT_EQ(stored, expected);
}

// A partition context built from the header's hash, data cipher, 32-byte master key, 16-byte
// scrambler IV and a 512-byte sector size must encrypt sectors 3 and 4 to the same bytes.
TEST(SectorCipher, PartitionKeyMaterialGivesTheSameCipher) {
    SectorContext fromHeader(CVALGOPEN_GUID_AES, 0);
    ImageKeyMaterial material{};
    material.HashAlgo = CVALGOPEN_GUID_SHA1;
    material.DataAlgo = CVALGOPEN_GUID_AES;
    std::memcpy(material.MasterKey, fromHeader.header().MasterKey, 32);
    std::memcpy(material.ScramblerIV, fromHeader.header().ScramblerIV, 16);
    material.SectorSize = 512;
    ImageCryptContext fromMaterial{};
    ASSERT_EQ(Image_CreatePartitionCryptContext(&material, &fromMaterial), 0);
    Bytes a = Pattern(1024, 8), b = a;
    ASSERT_EQ(Image_EncryptSectors(fromHeader.get(), a.data(), 2, 3), 0);
    ASSERT_EQ(Image_EncryptSectors(&fromMaterial, b.data(), 2, 3), 0);
    EXPECT_EQ(a, b);
    // Destroying the context resets Mutex to null and Cipher to zero.
    EXPECT_EQ(Image_DestroyCryptContext(&fromMaterial), 0);
    EXPECT_EQ(fromMaterial.Mutex, nullptr);
    EXPECT_EQ(fromMaterial.Cipher, 0u);
}

TEST(SectorCipher, RefusesSectorSizesItCannotUse) {
    // Sizes 0, 16, 520 and 514 are all refused with 1, and a refused context keeps a null Mutex.
    // 16 is a whole number of AES blocks yet still fails.
    for (uint32_t sectorSize : {0u, 16u, 520u, 514u}) {
        ImageHeader header = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_AES);
        header.SectorSize = sectorSize;
        ImageCryptContext context{};
        EXPECT_EQ(Image_CreateCryptContext(&header, &context), 1) << sectorSize;
        EXPECT_EQ(context.Mutex, nullptr);
    }
    // A zeroed context and a null pointer are both refused with 1.
    ImageCryptContext none{};
    Bytes buffer(512);
    EXPECT_EQ(Image_EncryptSectors(&none, buffer.data(), 1, 0), 1);
    EXPECT_EQ(Image_DecryptSectors(nullptr, buffer.data(), 1, 0), 1);
}

}  // namespace
}  // namespace cv::volume::testing
