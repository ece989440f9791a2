#pragma once
// The record of what an image file has held, kept beside the image and
// outside its byte-exact format: an extended attribute of the file
// ("user.cryvane.held"). It names the largest size the file held and, in
// units of a fixed size per record, the parts of the file a disk of it wrote
// in full. At the next mount, a file shorter than that size, or a hole in a
// unit written in full, lost data while no disk of it was mounted: the mount
// service fails reads of those parts instead of reading them as zeros.
// Whoever punches holes into an image (the shrink) forgets those units first.
//
// Layout, little-endian: u32 magic "CVHR", u32 unit shift (the unit is
// 1 << shift bytes, 12 to 62), u64 held size, then one bit per unit of the
// held size, rounded up (bit n of byte n / 8: unit n written in full).
#include <cstdint>
#include <optional>
#include <vector>

namespace cv::volume {

inline constexpr char kHeldRecordName[] = "user.cryvane.held";
// The units of a record at most: its bits fit one block of any file system's
// extended attributes (2 KiB).
inline constexpr uint64_t kMaxHeldRecordUnits = 16384;
inline constexpr uint32_t kMinHeldRecordShift = 12;

struct HeldRecord {
    uint64_t heldSize = 0;
    uint32_t unitShift = kMinHeldRecordShift;
    std::vector<uint8_t> units;  // one bit per unit, as many bytes as the held size needs

    uint64_t UnitCount() const { return (heldSize + (uint64_t{1} << unitShift) - 1) >> unitShift; }
    bool Written(uint64_t unit) const { return unit < UnitCount() && (units[unit / 8] >> (unit % 8) & 1) != 0; }
    void SetWritten(uint64_t unit) { units[unit / 8] |= uint8_t(1u << (unit % 8)); }
    // The units that meet [begin, end) are no longer written in full.
    void Forget(uint64_t begin, uint64_t end);
};

// The shift of the smallest unit (at least 4 KiB) that lets a file of `size`
// bytes be recorded in kMaxHeldRecordUnits units.
uint32_t HeldRecordShiftFor(uint64_t size);

std::vector<uint8_t> EncodeHeldRecord(const HeldRecord& record);
// Nullopt for anything that is no well-formed record.
std::optional<HeldRecord> DecodeHeldRecord(const uint8_t* data, size_t length);

enum class RecordRead { kFound, kNone, kMalformed, kFailed };
// The record of the file open as `fd` (kNone when it has none or its file
// system keeps no extended attributes).
RecordRead ReadHeldRecord(int fd, HeldRecord& out);
// Writes the record onto the file open as `fd`; false with errno set.
bool WriteHeldRecord(int fd, const HeldRecord& record);

}  // namespace cv::volume
