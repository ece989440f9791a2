// The plug-in's translation tables: statuses, modes and algorithm rows.
#include <gtest/gtest.h>

#include <set>

#include "cryptplugins/cvalgopen/algorithm_rows.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cryptplugins/cvalgopen/status_map.h"

namespace cvalgopen {
namespace {

TEST(StatusMap, MapsLibraryStatuses) {
    // Each row pairs a library status with the CryptStatus that CrlbMapStatus must return. The
    // cases show 0 giving CRYPT_OK, and -10, -15 and -20 giving CRYPT_INVALID. -55 and -52 give
    // the two pass-through codes 4 and 5, and every other listed value, positive or negative,
    // gives CRYPT_FAILURE.
    const struct {
        int library;
        CryptStatus host;
    } cases[] = {{0, 0},  {-10, 2}, {-15, 2}, {-20, 2}, {-9, 1}, {-21, 1},
                 {-1, 1}, {-55, 4}, {-52, 5}, {-54, 1}, {1, 1},  {-1000, 1}};
    for (const auto& c : cases) EXPECT_EQ(CrlbMapStatus(c.library), c.host) << c.library;
}

TEST(ModeMap, PassesTheSevenModesAndRefusesTheRest) {
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 100u}) {
        int mapped = -1;
        EXPECT_TRUE(CrlbMapMode(mode, &mapped)) << mode;
        EXPECT_EQ(mapped, static_cast<int>(mode));
    }
    // The neighbours of accepted values and values with the top bit set are refused.
    for (uint32_t mode : {6u, 99u, 101u, 0x80000000u, 0xFFFFFFFFu}) {
        int mapped = -1;
        EXPECT_FALSE(CrlbMapMode(mode, &mapped)) << mode;
    }
}

// Each row must round-trip GUID to number and back, no two rows may share a number, number 7 is
// absent, and the plug-in's own GUID is not an algorithm row.
TEST(AlgorithmRows, MapBothWaysWithoutNumberSeven) {
    std::set<int> numbers;
    for (const auto& row : kAlgorithmRows) {
        int number = 0;
        ASSERT_TRUE(GuidToNumber(row.guid, &number));
        EXPECT_EQ(number, row.number);
        CryptGuid guid{};
        ASSERT_TRUE(NumberToGuid(row.number, &guid));
        EXPECT_TRUE(guid == row.guid);
        numbers.insert(row.number);
    }
    EXPECT_EQ(numbers.size(), kAlgorithmRowCount);
    EXPECT_FALSE(numbers.contains(7));
    int number = 0;
    EXPECT_FALSE(GuidToNumber(CVALGOPEN_PLUGIN_GUID, &number));
    CryptGuid guid{};
    EXPECT_FALSE(NumberToGuid(7, &guid));
    // Fixed positions pin the order: the first row is number 1, the seventh is 8 and the thirtieth
    // is 302.
    EXPECT_EQ(kAlgorithmRows[0].number, 1);
    EXPECT_EQ(kAlgorithmRows[6].number, 8);
    EXPECT_EQ(kAlgorithmRows[29].number, 302);
}

}  // namespace
}  // namespace cvalgopen
