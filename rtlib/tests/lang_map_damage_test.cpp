// Damaged language files: each row derives a damaged copy of one good file
// and names what loading it must give. A truncated stream decodes to a
// prefix of the text, so whatever loads is a prefix of the good pairs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "rtlib/lang_map.h"
#include "rtlib/lang_map_file.h"
#include "tests/support/damage.h"
#include "tests/support/test_names.h"
#include "rtlib/hib_encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::testing;

const std::vector<std::pair<std::string, std::string>> kGoodPairs = {
    {"STR_FIRST", "The first text"},
    {"STR_SECOND", "A second, longer text"},
    {"STR_THIRD", "Third"},
};

Bytes GoodFile() {
    std::string text;
    for (const auto& [key, value] : kGoodPairs) {
        text += key;
        text += '\0';
        text += value;
        text += '\0';
    }
    return hibc::EncodeLanguageFile(text);
}

const Bytes kGood = GoodFile();
constexpr size_t kStreamAt = LangMapFile::kSignatureSize;

// The stream of the good file replaced by `stream`.
Damage WithStream(const Bytes& stream) {
    return [stream](const Bytes& good) {
        Bytes bytes(kStreamAt + stream.size());
        std::copy(stream.begin(), stream.end(), std::copy(good.begin(), good.begin() + kStreamAt, bytes.begin()));
        return bytes;
    };
}

struct Row {
    const char* name;
    Damage damage;
    int result;    // of LoadBytes
    size_t pairs;  // good pairs loaded, in file order; the others show as their keys
};

const Row kRows[] = {
    {"empty file", Truncate(0), 1, 0},
    {"signature cut short", Truncate(3), 1, 0},
    {"signature only", Truncate(kStreamAt), 1, 0},
    {"one stream byte", Truncate(kStreamAt + 1), 1, 0},
    // The good file's pairs end in stream bytes 22, 47 and 59 of 60.
    {"stream cut before the first pair ends", Truncate(kStreamAt + 21), 0, 0},
    {"stream cut where the first pair ends", Truncate(kStreamAt + 22), 0, 1},
    {"stream cut before the second pair ends", Truncate(kStreamAt + 46), 0, 1},
    {"stream cut where the second pair ends", Truncate(kStreamAt + 47), 0, 2},
    {"two final bytes dropped", DropTail(2), 0, 2},
    {"final zero byte dropped", DropTail(1), 0, 3},
    {"signature first byte flipped", FlipBit(0, 0), 1, 0},
    {"signature zero byte flipped", FlipBit(3, 7), 1, 0},
    {"end code first", WithStream({0x01, 0x00, 0x00}), 1, 0},
    {"stream of zero bits", WithStream(Bytes(64, 0x00)), 0, 0},
    {"bytes after the end code", PadTo(4096, 0xA5), 0, 3},
    {"padded to the size limit", PadTo(LangMapFile::kMaxFileSize), 0, 3},
    {"one byte past the size limit", PadTo(LangMapFile::kMaxFileSize + 1), 1, 0},
};

class DamagedLanguageFile : public ::testing::TestWithParam<Row> {};

TEST_P(DamagedLanguageFile, LoadsOnlyWhatItHolds) {
    const Row& row = GetParam();
    const Bytes bytes = row.damage(kGood);
    CLangMap map;
    ASSERT_EQ(map.LoadBytes(bytes.data(), bytes.size()), row.result);
    for (size_t i = 0; i < kGoodPairs.size(); ++i) {
        const auto& [key, value] = kGoodPairs[i];
        EXPECT_STREQ(map.Get(key.c_str()), i < row.pairs ? value.c_str() : key.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedLanguageFile, ::testing::ValuesIn(kRows), CV_TABLE_NAMES);

// A file larger than any 32-bit length is refused by its size, before a byte is read.
TEST(DamagedLanguageFileOnDisk, SizePastThirtyTwoBitsIsRefused) {
    char pattern[] = "/tmp/langmap-damage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path path = fs::path(pattern) / "Huge.hib";
    ASSERT_TRUE(WriteSparseFile(path, kGood, (uint64_t{1} << 32) + kGood.size()));
    CLangMap map;
    EXPECT_EQ(map.LoadFile(path.c_str()), 1);
    EXPECT_STREQ(map.Get("STR_FIRST"), "STR_FIRST");
    fs::remove_all(pattern);
}

}  // namespace
