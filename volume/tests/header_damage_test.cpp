// Damaged header blocks: each row derives a damaged copy of the checked-in
// AES/SHA-1 header and names what loading it must give. Fields inside the
// encrypted body are changed in the clear and the body encrypted again, so a
// row reaches the check it is about; the key fields carry no check value, so
// damage there decodes to another key, which the row says.
//
// The good block (16-byte blocks, 32-byte data key, 512-byte sectors):
//   0 header IV | 64 body (check value 64-79, version 80) | 208 master-key IV
//   field | 224 master key field | 256 scrambler IV field | 272 random tail | 512
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "tests/support/damage.h"
#include "tests/support/test_names.h"
#include "volume/fuzz/fuzz_headers.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"
#include "volume/tests/plain_header.h"
#include "tests/support/build_paths.h"

namespace cv::volume::testing {
namespace {

using namespace cv::testing;  // the damages

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

const Bytes kPassword = Material(fuzz::kPassword);
const KeyMaterial kMaterial{kPassword.data(), static_cast<uint32_t>(kPassword.size())};

Bytes GoodBlock() {
    std::ifstream in(std::filesystem::path(cv::testing::SourceDir()) / "volume/tests/fixtures/header_aes_sha1.bin",
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The damages done to the body in the clear, then the body encrypted again.
Damage InBody(std::initializer_list<Damage> damages) {
    return [list = std::vector<Damage>(damages)](const Bytes& good) {
        Bytes block = good;
        EXPECT_TRUE(CryptBody(block.data(), block.size(), CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, kMaterial,
                              Direction::Decrypt));
        for (const Damage& damage : list) block = damage(block);
        EXPECT_TRUE(CryptBody(block.data(), block.size(), CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1, kMaterial,
                              Direction::Encrypt));
        return block;
    };
}

Damage U32(size_t offset, uint32_t value) { return SetLittleEndian(offset, value); }

enum class Key { Same, Other };

struct Row {
    const char* name;
    Damage damage;
    int status;
    Key key = Key::Same;  // the decoded master key, on success
    uint32_t scrambleFlags = 0;
};

constexpr uint32_t kMax = 0xFFFFFFFF;
constexpr size_t kVersion = 80, kDiskId = 84, kDataAlgo = 108, kKeyAlgo = 124, kHashAlgo = 140;
constexpr size_t kHeaderLength = 160, kVolumeSize = 164;
constexpr size_t kMasterKeyIVOffset = 172, kMasterKeyIVLength = 176, kMasterKeyOffset = 180;
constexpr size_t kMasterKeyLength = 184, kScramblerIVOffset = 188, kScramblerIVLength = 192;

const Row kRows[] = {
    {"whole block", Truncate(512), IMAGE_OK},
    // Truncated at each field boundary.
    {"empty block", Truncate(0), IMAGE_INCOMPLETE},
    {"header IV only", Truncate(64), IMAGE_INCOMPLETE},
    {"too short for any check value", Truncate(65), IMAGE_NO_MATCH},
    {"check value cut", Truncate(95), IMAGE_NO_MATCH},
    {"check value whole, body cut", Truncate(96), IMAGE_INCOMPLETE},
    {"body cut by one byte", Truncate(207), IMAGE_INCOMPLETE},
    {"body whole, key fields missing", Truncate(208), IMAGE_INCOMPLETE},
    {"master-key IV field cut", Truncate(223), IMAGE_INCOMPLETE},
    {"master key field cut", Truncate(255), IMAGE_INCOMPLETE},
    {"scrambler IV field cut", Truncate(271), IMAGE_INCOMPLETE},
    {"random tail missing", Truncate(272), IMAGE_OK},
    {"tail cut short", DropTail(1), IMAGE_OK},
    // Length fields at 0, at their maximum and one past.
    {"master-key IV length at zero", InBody({U32(kMasterKeyIVLength, 0)}), 260},
    {"master-key IV length at its maximum", InBody({U32(kMasterKeyIVLength, kMax)}), 260},
    {"master-key IV length one past", InBody({U32(kMasterKeyIVLength, 17)}), 260},
    {"master key length at zero", InBody({U32(kMasterKeyLength, 0)}), 516},
    {"master key length at its maximum", InBody({U32(kMasterKeyLength, kMax)}), 516},
    {"master key length one past", InBody({U32(kMasterKeyLength, 33)}), 516},
    {"scrambler IV length at zero", InBody({U32(kScramblerIVLength, 0)}), 772},
    {"scrambler IV length at its maximum", InBody({U32(kScramblerIVLength, kMax)}), 772},
    {"scrambler IV length one past", InBody({U32(kScramblerIVLength, 17)}), 772},
    {"header length at zero", InBody({U32(kHeaderLength, 0)}), 260},
    {"header length one short of the key fields", InBody({U32(kHeaderLength, 271)}), 772},
    {"header length at its maximum", InBody({U32(kHeaderLength, kMax)}), IMAGE_OK},
    // Positions: a key field anywhere inside the header length is read, one
    // byte past it is refused, and offset plus length never wraps at 32 bits.
    {"master key read from the tail", InBody({U32(kMasterKeyOffset, 480)}), IMAGE_OK, Key::Other},
    {"master key one byte past the header length", InBody({U32(kMasterKeyOffset, 481)}), 516},
    {"master-key IV offset past 32 bits", InBody({U32(kMasterKeyIVOffset, 0xFFFFFFF8)}), 260},
    {"scrambler IV end past 32 bits in the longest header",
     InBody({U32(kHeaderLength, kMax), U32(kScramblerIVOffset, 0xFFFFFFF8)}), 772},
    {"key field past the block inside the header length",
     InBody({U32(kHeaderLength, kMax), U32(kScramblerIVOffset, 600)}), IMAGE_INCOMPLETE},
    {"volume size at its maximum", InBody({SetLittleEndian<uint64_t>(kVolumeSize, ~uint64_t{0})}), IMAGE_OK},
    // Version and algorithms.
    {"major version 2", InBody({U32(kVersion, 0x00020000)}), IMAGE_UNKNOWN_VERSION},
    {"major version 0", InBody({U32(kVersion, 0x00000001)}), IMAGE_NO_MATCH},
    {"minor version 1", InBody({U32(kVersion, 0x00010001)}), IMAGE_OK, Key::Same, 1},
    {"key cipher unknown", InBody({U32(kKeyAlgo, 0xDEADBEEF)}), IMAGE_CRYPT_FAILED},
    {"data cipher unknown", InBody({U32(kDataAlgo, 0xDEADBEEF)}), IMAGE_CRYPT_FAILED},
    {"hash unknown", InBody({U32(kHashAlgo, 0xDEADBEEF)}), 256 + IMAGE_FIELD_DERIVE},
    // Flipped bits in the salt, the check value, the IVs and the key fields.
    {"header IV bit flipped", FlipBit(0, 0), IMAGE_NO_MATCH},
    {"header IV bit past the cipher's IV flipped", FlipBit(20, 0), IMAGE_OK},
    {"check value bit flipped", FlipBit(64, 0), IMAGE_NO_MATCH},
    {"salt: disk ID bit flipped", InBody({FlipBit(kDiskId, 0)}), IMAGE_OK, Key::Other},
    {"master-key IV field bit flipped", FlipBit(208, 0), IMAGE_OK, Key::Other},
    {"master key field bit flipped", FlipBit(224, 0), IMAGE_OK, Key::Other},
    {"scrambler IV field bit flipped", FlipBit(256, 0), IMAGE_OK},
    {"tail bit flipped", FlipBit(300, 0), IMAGE_OK},
};

class DamagedHeader : public ::testing::TestWithParam<Row> {
protected:
    static ImageHeader Load(const Bytes& block, int& status) {
        ImageHeader header{};
        status = LoadBlock(block, kPassword, header);
        return header;
    }
};

TEST_P(DamagedHeader, LoadsOnlyWhatItHolds) {
    const Row& row = GetParam();
    static const Bytes good = GoodBlock();
    ASSERT_EQ(good.size(), 512u);
    int status = 0;
    const ImageHeader goodHeader = Load(good, status);
    ASSERT_EQ(status, IMAGE_OK);
    const ImageHeader header = Load(row.damage(good), status);
    ASSERT_EQ(status, row.status);
    if (status != IMAGE_OK) {
        EXPECT_EQ(+header.ScrambleFlags, 0xFFFFFFFFu);
        return;
    }
    const bool sameKey = std::memcmp(header.MasterKey, goodHeader.MasterKey, sizeof(header.MasterKey)) == 0;
    EXPECT_EQ(sameKey, row.key == Key::Same);
    EXPECT_EQ(+header.ScrambleFlags, row.scrambleFlags);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedHeader, ::testing::ValuesIn(kRows), CV_TABLE_NAMES);

}  // namespace
}  // namespace cv::volume::testing
