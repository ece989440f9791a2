// Format stability: header blocks and stored sectors written once by this code
// and checked in must keep decoding to the same volume.
// CRYVANE_WRITE_VOLUME_FIXTURES=1 writes them afresh.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "volume/fuzz/fuzz_headers.h"
#include "volume/image_crypt.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::volume::testing {
namespace {

// Registering the environment in a namespace-scope initializer hands it to gtest before any test
// runs. gtest owns the object, and the constant itself is never read.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

// Fixtures are read from and written into the source tree, so a rewrite lands where the checked-in
// files live.
const std::filesystem::path kFixtures = std::filesystem::path(cv::testing::SourceDir()) / "volume/tests/fixtures";
const Bytes kPassword = Material(fuzz::kPassword);
// SHA-256 of the 32-byte master key of header_aes_sha1.bin.
constexpr const char* kMasterKeyFingerprint = "60fda2472f7f98768d740d79837b23ded7d2d650a10ecff37a48572c2025e6a3";
// The starting sector number for every sector encryption and decryption here. Stored sectors only
// match when the same number is used.
constexpr uint32_t kFirstSector = 41;

struct Fixture {
    const char* file;
    CryptGuid cipher;
    CryptGuid hash;
};
const Fixture kHeaders[] = {
    {"header_aes_sha1.bin", CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1},
    {"header_3des_md5.bin", CVALGOPEN_GUID_3DES, CVALGOPEN_GUID_MD5},
};

// A missing file leaves the stream failed and yields empty bytes, which the size and status checks
// below then reject.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each digest byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and the
// 32-byte digest gives a 64-character string.
std::string Sha256Hex(const uint8_t* data, size_t length) {
    uint8_t digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(data, length, digest, &digestLength, EVP_sha256(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < digestLength; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return text;
}

// Two 512-byte sectors of fixed content: byte i is (i * 31 + 5) mod 256, so bytes 0, 1 and 9 are
// 5, 36 and 28.
Bytes SectorPlaintext() {
    Bytes bytes(1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 5);
    return bytes;
}

// Flags 0 map to sectors_aes_scrambled.bin and any other value to sectors_aes_plain.bin. Write and
// StoredSectorsStillDecrypt share this mapping, so they name the same files.
std::string SectorFile(uint32_t scrambleFlags) {
    return scrambleFlags == 0 ? "sectors_aes_scrambled.bin" : "sectors_aes_plain.bin";
}

// Runs whenever CRYVANE_WRITE_VOLUME_FIXTURES is set to anything, since only a null getenv result
// skips it. Volume size 64 << 20 is 67108864 bytes, the value HeadersStillDecode expects.
TEST(FormatFixtures, Write) {
    if (std::getenv("CRYVANE_WRITE_VOLUME_FIXTURES") == nullptr) GTEST_SKIP() << "fixtures are checked in";
    for (const Fixture& f : kHeaders) {
        Bytes block = SaveBlock(NewHeader(f.cipher, f.hash, f.cipher, 64 << 20), kPassword);
        WriteFile(kFixtures / f.file, block);
    }
    ImageHeader header{};
    // The sectors are encrypted under the master key read back from the file just written, so they
    // agree with what the checked-in header decodes to.
    ASSERT_EQ(LoadBlock(ReadFile(kFixtures / kHeaders[0].file), kPassword, header), IMAGE_OK);
    // Prints the digest that HeadersStillDecode compares with kMasterKeyFingerprint.
    std::printf("master-key fingerprint %s\n", Sha256Hex(header.MasterKey, 32).c_str());
    for (uint32_t flags : {0u, 1u}) {
        // The flags are set before the crypt context is made from the header, so the context sees
        // them.
        header.ScrambleFlags = flags;
        ImageCryptContext context{};
        ASSERT_EQ(Image_CreateCryptContext(&header, &context), 0);
        Bytes sectors = SectorPlaintext();
        ASSERT_EQ(Image_EncryptSectors(&context, sectors.data(), 2, kFirstSector), 0);
        Image_DestroyCryptContext(&context);
        WriteFile(kFixtures / SectorFile(flags), sectors);
    }
}

TEST(FormatFixtures, HeadersStillDecode) {
    for (const Fixture& f : kHeaders) {
        ImageHeader header{};
        ASSERT_EQ(LoadBlock(ReadFile(kFixtures / f.file), kPassword, header), IMAGE_OK) << f.file;
        EXPECT_TRUE(header.HeaderAlgo == f.cipher && header.KeyAlgo == f.cipher && header.DataAlgo == f.cipher);
        EXPECT_TRUE(header.HashAlgo == f.hash);
        // The unary plus hands gtest a plain value of each field instead of a reference to it.
        EXPECT_EQ(+header.Version, IMAGE_HEADER_VERSION);
        EXPECT_EQ(+header.SectorSize, 512u);
        EXPECT_EQ(+header.HeaderLength, 512u);
        EXPECT_EQ(+header.VolumeSize, uint64_t{64} << 20);
        EXPECT_EQ(+header.ScrambleFlags, 0u);
    }
    ImageHeader header{};
    ASSERT_EQ(LoadBlock(ReadFile(kFixtures / kHeaders[0].file), kPassword, header), IMAGE_OK);
    EXPECT_EQ(Sha256Hex(header.MasterKey, 32), kMasterKeyFingerprint);
}

// Checks both directions for each flag value: fresh encryption of the known plaintext must equal
// the stored bytes, and decrypting the stored bytes must give the plaintext back.
TEST(FormatFixtures, StoredSectorsStillDecrypt) {
    ImageHeader header{};
    ASSERT_EQ(LoadBlock(ReadFile(kFixtures / kHeaders[0].file), kPassword, header), IMAGE_OK);
    for (uint32_t flags : {0u, 1u}) {
        header.ScrambleFlags = flags;
        ImageCryptContext context{};
        ASSERT_EQ(Image_CreateCryptContext(&header, &context), 0);
        Bytes stored = ReadFile(kFixtures / SectorFile(flags));
        // Two sectors of 512 bytes. A missing file shows up here as size 0.
        ASSERT_EQ(stored.size(), 1024u);
        Bytes encrypted = SectorPlaintext();
        ASSERT_EQ(Image_EncryptSectors(&context, encrypted.data(), 2, kFirstSector), 0);
        EXPECT_EQ(encrypted, stored) << flags;
        ASSERT_EQ(Image_DecryptSectors(&context, stored.data(), 2, kFirstSector), 0);
        EXPECT_EQ(stored, SectorPlaintext()) << flags;
        Image_DestroyCryptContext(&context);
    }
}

}  // namespace
}  // namespace cv::volume::testing
