#pragma once
// A set of drive letters A: to Z: as GetLogicalDrives reports one (bit n: the
// letter 'A' + n), and the driver's mount map (bit n: slot n holds a disk).
// The one place that turns letters and slots into bits.
#include <cstdint>

namespace cv {

class DriveLetterSet {
public:
    constexpr DriveLetterSet() = default;
    constexpr explicit DriveLetterSet(uint32_t mask) : mask_(mask) {}

    // The letters of the driver's 24 letter slots in its mount map: slot n
    // is the letter 'C' + n.
    static constexpr DriveLetterSet OfMountMap(uint64_t map) {
        return DriveLetterSet(static_cast<uint32_t>(map & kLetterSlotBits) << 2);
    }

    constexpr uint32_t Mask() const { return mask_; }
    constexpr bool Contains(char letter) const { return (mask_ & Bit(letter)) != 0; }
    constexpr void Add(char letter) { mask_ |= Bit(letter); }
    constexpr DriveLetterSet operator|(DriveLetterSet other) const { return DriveLetterSet(mask_ | other.mask_); }

    // The highest letter from Z: down to `lowest` that is not in the set;
    // 0 when all of them are.
    constexpr char HighestFree(char lowest) const {
        for (char letter = 'Z'; letter >= lowest; --letter) {
            if (!Contains(letter)) return letter;
        }
        return 0;
    }

private:
    static constexpr uint64_t kLetterSlotBits = 0xFFFFFF;
    static constexpr uint32_t Bit(char letter) { return uint32_t{1} << (letter - 'A'); }

    uint32_t mask_ = 0;
};

// Whether the driver's mount map has slot `slot` (0 to 63) occupied.
constexpr bool SlotInMountMap(uint64_t map, int slot) { return slot >= 0 && slot < 64 && ((map >> slot) & 1) != 0; }
// The mount map of that one slot.
constexpr uint64_t MountMapOfSlot(int slot) { return uint64_t{1} << slot; }

}  // namespace cv
