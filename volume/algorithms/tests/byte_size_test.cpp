// Size texts for fields of a given width.
#include <gtest/gtest.h>

#include <limits>

#include "volume/algorithms/byte_size.h"

namespace cv::volume {
namespace {

const ByteUnits kUnits{"bytes", "KB", "MB", "GB"};

struct SizeCase {
    uint8_t width;
    uint64_t bytes;
    const char* text;
};

TEST(ByteSizeTest, PicksTheLargestUnitWhoseNumberFitsTheField) {
    const SizeCase cases[] = {
        {20, 5, "5 bytes"},
        {20, 1234567, "1 234 567 bytes"},
        {20, 1000, "1 000 bytes"},
        // A narrow field: bytes get 2 digits, kilobytes 4.
        {8, 99, "99 bytes"},
        {8, 1000, "0 KB"},
        {8, 10239999, "9 999 KB"},
        {8, 10240000, "9 MB"},
        // Every group after the first keeps its leading zeros.
        {40, 1000000007, "1 000 000 007 bytes"},
        {20, 0, "0 bytes"},
        // Gigabytes take any number, whatever the width.
        {5, std::numeric_limits<uint64_t>::max(), "17 179 869 183 GB"},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(FormatByteSize(c.width, c.bytes, kUnits), c.text) << int(c.width) << " " << c.bytes;
    }
}

TEST(ByteSizeTest, AFieldNarrowerThanItsUnitLeavesRoomForOneDigit) {
    // "bytes" does not fit 3 places and "KB" leaves none: each allows one
    // digit, so 9 bytes stay bytes and larger counts move up.
    EXPECT_EQ(FormatByteSize(3, 9, kUnits), "9 bytes");
    EXPECT_EQ(FormatByteSize(3, 10, kUnits), "0 KB");
    EXPECT_EQ(FormatByteSize(0, uint64_t(5) << 30, kUnits), "5 GB");
    const ByteUnits longUnits{std::string(300, 'b'), std::string(300, 'k'), std::string(300, 'm'), "G"};
    EXPECT_EQ(FormatByteSize(255, 12, longUnits), "0 " + std::string(300, 'k'));
}

}  // namespace
}  // namespace cv::volume
