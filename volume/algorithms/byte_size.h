#pragma once
// The size text of a byte count for a field of a given width: the largest
// unit (bytes, KB, MB, GB; multiples of 1024) whose number still fits the
// field, written in groups of three digits each followed by a blank, then
// the unit ("1 234 567 bytes").
#include <cstdint>
#include <string>

namespace cv::volume {

struct ByteUnits {
    std::string bytes, kilobytes, megabytes, gigabytes;
};

// The units of the program's language ("STR_BYTES", "STR_KBYTES",
// "STR_MBYTES", "STR_GBYTES").
ByteUnits LanguageByteUnits();

// The text for `bytes` in a field of `width` characters. Each unit allows as
// many digits as fit the width beside its text, a group of three digits
// taking four places; a unit longer than the width allows one digit, and
// gigabytes take any count, so the text may be longer than the width.
std::string FormatByteSize(uint8_t width, uint64_t bytes, const ByteUnits& units);
std::string FormatByteSize(uint8_t width, uint64_t bytes);

// " (n unit)" after a partition's name: bytes below 1 KiB, else the count in
// the largest of KB, MB and GB that is at least 1.
std::string FormatSizeSuffix(uint64_t bytes, const ByteUnits& units);

}  // namespace cv::volume
