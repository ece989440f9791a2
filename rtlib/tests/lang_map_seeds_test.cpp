// The language-file fuzz target's seeds: the shipped language sources and
// one file with every escape, written by the language-file compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rtlib/lang_map.h"
#include "tests/support/fuzz_seeds.h"
#include "rtlib/hib_encoder.h"
#include "rtlib/lang_source.h"

namespace {

namespace fs = std::filesystem;
using cv::testing::SeedFolder;

void WriteLanguageSeeds(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(SeedFolder("language/en"))) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<hibc::SourcePair> pairs;
        std::string error;
        ASSERT_TRUE(hibc::ParseLanguageSource(source, pairs, error)) << entry.path() << ": " << error;
        cv::testing::WriteSeed(folder, entry.path().stem().string() + ".hib",
                               hibc::EncodeLanguageFile(hibc::JoinPairs(pairs)));
    }
    // Every escape, a key given twice, an empty value and an incomplete last pair.
    static const char kEscapes[] = "STR_ESC\0\\\"\\'\\0\\\\\\n\\r\\t\\q end\\\0K\0one\0K\0two\0EMPTY\0\0HALF\0no end";
    cv::testing::WriteSeed(folder, "escapes.hib", hibc::EncodeLanguageFile(std::string(kEscapes, sizeof kEscapes - 1)));
}

TEST(LangMapFuzzSeeds, EverySeedLoads) {
    const fs::path folder = SeedFolder("rtlib/fuzz/corpus");
    if (cv::testing::WritingFuzzSeeds()) WriteLanguageSeeds(folder);
    const auto seeds = cv::testing::ReadSeeds(folder);
    ASSERT_FALSE(seeds.empty());
    for (const auto& [name, bytes] : seeds) {
        CLangMap map;
        EXPECT_EQ(map.LoadBytes(bytes.data(), bytes.size()), 0) << name;
    }
}

}  // namespace
