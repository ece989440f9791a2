// The drive-letter set: letters as GetLogicalDrives' bits, the driver's
// letter slots, the highest free letter, and the mount map's slot bits.
#include <gtest/gtest.h>

#include <string>

#include "platform/volumes/drive_letter_set.h"

namespace cv {
namespace {

DriveLetterSet Letters(const std::string& letters) {
    DriveLetterSet set;
    for (const char letter : letters) set.Add(letter);
    return set;
}

TEST(DriveLetterSetTest, LettersAreTheBitsGetLogicalDrivesReports) {
    EXPECT_EQ(Letters("ABC").Mask(), 0b111u);
    EXPECT_EQ(Letters("Z").Mask(), 1u << 25);
    EXPECT_TRUE(DriveLetterSet(1u << 3).Contains('D'));
    EXPECT_FALSE(DriveLetterSet(1u << 3).Contains('E'));
    EXPECT_EQ((Letters("A") | Letters("Q")).Mask(), Letters("AQ").Mask());
}

TEST(DriveLetterSetTest, TheMountMapsLetterSlotsStartAtC) {
    const uint64_t folderSlot = uint64_t{1} << 24;
    EXPECT_EQ(DriveLetterSet::OfMountMap(0b1).Mask(), Letters("C").Mask());
    EXPECT_EQ(DriveLetterSet::OfMountMap((uint64_t{1} << 23) | folderSlot).Mask(), Letters("Z").Mask())
        << "folder slots hold no letter";
}

TEST(DriveLetterSetTest, TheMountMapHoldsOneBitPerSlot) {
    const uint64_t map = MountMapOfSlot(0) | MountMapOfSlot(63);
    EXPECT_TRUE(SlotInMountMap(map, 0));
    EXPECT_TRUE(SlotInMountMap(map, 63));
    EXPECT_FALSE(SlotInMountMap(map, 1));
    for (const int outside : {-1, 64, 255}) EXPECT_FALSE(SlotInMountMap(~uint64_t{0}, outside)) << outside;
}

TEST(DriveLetterSetTest, TheHighestFreeLetterIsSoughtFromZDown) {
    const struct {
        std::string taken;
        char lowest;
        char free;
    } cases[] = {
        {"", 'D', 'Z'},    {"ZY", 'D', 'X'}, {"DEFGHIJKLMNOPQRSTUVWXYZ", 'D', 0}, {"DEFGHIJKLMNOPQRSTUVWXYZ", 'C', 'C'},
        {"ABC", 'C', 'Z'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Letters(c.taken).HighestFree(c.lowest), c.free) << c.taken << " down to " << c.lowest;
    }
}

}  // namespace
}  // namespace cv
