#pragma once
// The root folder of a FAT12 or FAT16 volume read from its bytes, as another
// system reading the disk sees it: what a test checks that a driver wrote.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

struct FatEntry {
    std::string name;                  // the long name when one goes with the entry, else the 8.3 name as shown
    std::string short_name;            // the 8.3 name as stored: "NEW DISK   ", "ALONGF~1TXT"
    uint8_t attributes = 0;            // 0x08: the volume label
    int year = 0, month = 0, day = 0;  // the last write
};

// The entries in use in the root folder; nothing when the bytes (the
// volume's start, through its root folder) hold no FAT12/16 volume.
std::optional<std::vector<FatEntry>> ReadFatRootFolder(const std::vector<std::byte>& volume);

}  // namespace cv::test
