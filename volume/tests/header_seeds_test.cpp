// The header fuzz targets' seeds, one per cipher and hash pair: a header block
// saved by the writer under the targets' password, and the same header's block
// length and decoded body fields for the field-checks target.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "tests/support/fuzz_seeds.h"
#include "volume/fuzz/fuzz_headers.h"
#include "volume/header_reader.h"
#include "tests/support/header_fixture.h"

namespace cv::volume::testing {
namespace {

using fuzz::kHeaderPairs;

// The fuzz targets' own password, so each written block decodes under it.
const Bytes kPassword = Material(fuzz::kPassword);

// Writes both corpora for each cipher and hash pair. The field seed is the block length as four
// bytes in host order, followed by kBodyFieldsLength bytes copied from the decoded header starting
// at HeaderAlgo. This relies on the body fields lying contiguously from that member on.
void WriteHeaderSeeds(const std::filesystem::path& whole, const std::filesystem::path& fields) {
    for (const auto& pair : kHeaderPairs) {
        const Bytes block = SaveBlock(NewHeader(pair.cipher, pair.hash, pair.cipher, 64 << 20), kPassword);
        cv::testing::WriteSeed(whole, std::string("header_") + pair.name + ".bin", block);
        ImageHeader header{};
        // Loads the block just saved, so the seed holds the decoded fields, including the
        // key-field positions that the in-memory header leaves at zero.
        ASSERT_EQ(LoadBlock(block, kPassword, header), IMAGE_OK);
        Bytes seed(4 + kBodyFieldsLength);
        const uint32_t blockLength = static_cast<uint32_t>(block.size());
        std::memcpy(seed.data(), &blockLength, 4);
        std::memcpy(seed.data() + 4, &header.HeaderAlgo, kBodyFieldsLength);
        cv::testing::WriteSeed(fields, std::string(pair.name) + ".bin", seed);
    }
}

TEST(HeaderFuzzSeeds, EverySeedDecodesUnderThePassword) {
    const auto whole = cv::testing::SeedFolder("volume/fuzz/corpus");
    const auto fields = cv::testing::SeedFolder("volume/fuzz/fields_corpus");
    // Seeds are only rewritten when WritingFuzzSeeds says so. Otherwise the checked-in corpora are
    // checked as they are.
    if (cv::testing::WritingFuzzSeeds()) WriteHeaderSeeds(whole, fields);
    for (const auto& [name, block] : cv::testing::ReadSeeds(whole)) {
        ImageHeader header{};
        EXPECT_EQ(LoadBlock(block, kPassword, header), IMAGE_OK) << name;
    }
    const auto fieldSeeds = cv::testing::ReadSeeds(fields);
    // There must be exactly one field seed per pair, so a stale or extra file fails here.
    ASSERT_EQ(fieldSeeds.size(), std::size(kHeaderPairs));
    for (const auto& [name, seed] : fieldSeeds) {
        ASSERT_EQ(seed.size(), 4 + kBodyFieldsLength) << name;
        uint32_t blockLength = 0;
        std::memcpy(&blockLength, seed.data(), 4);
        ImageHeader decoded{};
        std::memcpy(&decoded.HeaderAlgo, seed.data() + 4, kBodyFieldsLength);
        // The layout is computed from the three algorithms named in the seed. Every key field must
        // then be placeable in a block of the recorded length without throwing.
        const HeaderLayout layout = ComputeHeaderLayout(GetAlgoInfo(decoded.HeaderAlgo), GetAlgoInfo(decoded.KeyAlgo),
                                                        GetAlgoInfo(decoded.DataAlgo));
        for (const KeyFieldSpec& field : kKeyFields) {
            EXPECT_NO_THROW(PlaceKeyField(decoded, blockLength, layout, field)) << name;
        }
    }
}

}  // namespace
}  // namespace cv::volume::testing
