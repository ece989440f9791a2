// The header fuzz targets' seeds, one per cipher and hash pair: a header block
// saved by the writer under the targets' password, and the same block with
// its body in the clear after the pair's index.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/support/fuzz_seeds.h"
#include "volume/fuzz/fuzz_headers.h"
#include "volume/tests/header_fixture.h"
#include "volume/tests/plain_header.h"

namespace cv::volume::testing {
namespace {

using fuzz::kHeaderPairs;

const Bytes kPassword = Material(fuzz::kPassword);
const KeyMaterial kMaterial{kPassword.data(), static_cast<uint32_t>(kPassword.size())};

void WriteHeaderSeeds(const std::filesystem::path& whole, const std::filesystem::path& fields) {
    for (size_t i = 0; i < std::size(kHeaderPairs); ++i) {
        const auto& pair = kHeaderPairs[i];
        const Bytes block = SaveBlock(NewHeader(pair.cipher, pair.hash, pair.cipher, 64 << 20), kPassword);
        cv::testing::WriteSeed(whole, std::string("header_") + pair.name + ".bin", block);
        Bytes plain = block;
        ASSERT_TRUE(CryptBody(plain.data(), plain.size(), pair.cipher, pair.hash, kMaterial, Direction::Decrypt));
        plain.insert(plain.begin(), static_cast<uint8_t>(i));
        cv::testing::WriteSeed(fields, std::string(pair.name) + ".bin", plain);
    }
}

TEST(HeaderFuzzSeeds, EverySeedDecodesUnderThePassword) {
    const auto whole = cv::testing::SeedFolder("volume/fuzz/corpus");
    const auto fields = cv::testing::SeedFolder("volume/fuzz/fields_corpus");
    if (cv::testing::WritingFuzzSeeds()) WriteHeaderSeeds(whole, fields);
    for (const auto& [name, block] : cv::testing::ReadSeeds(whole)) {
        ImageHeader header{};
        EXPECT_EQ(LoadBlock(block, kPassword, header), IMAGE_OK) << name;
    }
    const auto plainSeeds = cv::testing::ReadSeeds(fields);
    ASSERT_EQ(plainSeeds.size(), std::size(kHeaderPairs));
    for (const auto& [name, seed] : plainSeeds) {
        ASSERT_FALSE(seed.empty()) << name;
        const auto& pair = kHeaderPairs[seed[0] % std::size(kHeaderPairs)];
        Bytes block(seed.begin() + 1, seed.end());
        ASSERT_TRUE(CryptBody(block.data(), block.size(), pair.cipher, pair.hash, kMaterial, Direction::Encrypt));
        ImageHeader header{};
        ASSERT_EQ(LoadBlock(block, kPassword, header), IMAGE_OK) << name;
        EXPECT_TRUE(header.HeaderAlgo == pair.cipher && header.HashAlgo == pair.hash) << name;
    }
}

}  // namespace
}  // namespace cv::volume::testing
