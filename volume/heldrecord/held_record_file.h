#pragma once
// The record of what a large image held, kept in a file beside the image
// ("<image>.held") where the extended attribute's few units are too coarse:
// there every unit the file system allocates (4 KiB, or its smaller block)
// gets a bit, so that a hole punched into a partly written unit is found as
// well. Written by the mount service through a descriptor it opened as the
// disk's user, read by the mount service and the shrink; a file beside the
// image counts only as a regular file of root or the image's owner.
//
// Layout, little-endian: the attribute record's fixed part (u32 magic "CVHR",
// u32 unit shift, 9 to 62, u64 held size), then one bit per unit of the held
// size, rounded up to whole bytes (bit n of byte n / 8: unit n was written).
// The file is exactly that long, and sparse where no unit was written.
#include <cstdint>
#include <functional>
#include <span>

#include "platform/base/unique_fd.h"
#include "volume/heldrecord/held_record.h"

namespace cv::volume {

inline constexpr char kHeldRecordFileSuffix[] = ".held";
inline constexpr uint64_t kHeldRecordFileHead = 16;  // the fixed part's bytes
inline constexpr uint32_t kMinHeldRecordFileShift = 9;
// Units a record file may have at most: 16 TiB in units of 512 bytes.
inline constexpr uint64_t kMaxHeldRecordFileUnits = uint64_t{1} << 35;

struct HeldRecordHead {
    uint64_t heldSize = 0;
    uint32_t unitShift = kMinHeldRecordShift;

    uint64_t UnitCount() const { return (heldSize + (uint64_t{1} << unitShift) - 1) >> unitShift; }
    uint64_t FileLength() const { return kHeldRecordFileHead + (UnitCount() + 7) / 8; }
};

// The fixed part of the record file open as `fd`: kNone for an empty file
// (made, never written), kMalformed for anything that is no record file.
RecordRead ReadHeldRecordHead(int fd, HeldRecordHead& out);

// Calls `run(first, end)` for each run of written units that meets units
// [first, last), clipped to them; false when the file cannot be read.
bool VisitWrittenUnits(int fd, const HeldRecordHead& head, uint64_t first, uint64_t last,
                       const std::function<void(uint64_t, uint64_t)>& run);

// Writes the fixed part and makes the file as long as the head says (bits
// past the old end read as zero); false with errno set.
bool WriteHeldRecordHead(int fd, const HeldRecordHead& head);
// Writes `bits` at byte `offset` of the bit array; false with errno set.
bool WriteHeldRecordBits(int fd, uint64_t offset, std::span<const uint8_t> bits);

// Clears the units that meet the file range [begin, end): ranges the shrink
// punches are the image's own holes. False with errno set.
bool ForgetInHeldRecordFile(int fd, const HeldRecordHead& head, uint64_t begin, uint64_t end);

// Opens the record file beside the image open as `imageFd` (its folder found
// from the open image, never through a link, only a regular file of root or
// the image's owner), for reading and writing when `write`; when there is none
// and `create`, makes it (0600, of the calling thread's file-system user). A
// Win32 error: 2 when there is no record file (or one that is not trusted),
// otherwise the open's or the creation's.
uint32_t OpenHeldRecordFile(int imageFd, bool write, bool create, UniqueFd& out);

// A new image written over an old file: what the old one held says nothing
// of it. Removes the attribute and empties the record file (a file of
// another user at its name stays; it is never trusted). False with errno set.
bool ForgetHeldRecords(int imageFd);

}  // namespace cv::volume
