/*
 * Turns a held record into bytes and back: a 16-byte little-endian head (magic, unit shift, held
 * size) followed by one bit per unit. DecodeHeldRecord refuses any bytes whose shift is out of
 * range or whose bit bytes are not exactly as many as the held size needs. ReadHeldRecord and
 * WriteHeldRecord move those bytes through the image's extended attribute by file descriptor, and
 * ReadHeldRecord sorts the attribute's failures into the RecordRead cases.
 */
#include "volume/heldrecord/held_record.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cv::volume {
namespace {

constexpr uint32_t kMagic = 0x52485643;  // "CVHR"
constexpr size_t kFixedLength = 16;
constexpr uint32_t kMaxShift = 62;

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint64_t Get(const uint8_t* data, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{data[i]} << (8 * i);
    return value;
}

}  // namespace

void HeldRecord::Forget(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    // Every unit the range touches, even in part, is cleared. With shift 12, the range [4096,
    // 8193) gives units 1 and 2, since last = (8192 >> 12) + 1 = 3. The result is capped at
    // UnitCount.
    const uint64_t last = std::min(UnitCount(), ((end - 1) >> unitShift) + 1);
    for (uint64_t unit = begin >> unitShift; unit < last; ++unit) units[unit / 8] &= uint8_t(~(1u << (unit % 8)));
}

uint32_t HeldRecordShiftFor(uint64_t size) {
    uint32_t shift = kMinHeldRecordShift;
    while (shift < kMaxShift && ((size + (uint64_t{1} << shift) - 1) >> shift) > kMaxHeldRecordUnits) ++shift;
    return shift;
}

std::vector<uint8_t> EncodeHeldRecord(const HeldRecord& record) {
    std::vector<uint8_t> out;
    out.reserve(kFixedLength + record.units.size());
    Put(out, kMagic, 4);
    Put(out, record.unitShift, 4);
    Put(out, record.heldSize, 8);
    out.insert(out.end(), record.units.begin(), record.units.end());
    return out;
}

std::optional<HeldRecord> DecodeHeldRecord(const uint8_t* data, size_t length) {
    if (length < kFixedLength || Get(data, 4) != kMagic) return std::nullopt;
    HeldRecord record;
    const uint64_t shift = Get(data + 4, 4);
    // The shift is checked before UnitCount uses it in a shift.
    if (shift < kMinHeldRecordShift || shift > kMaxShift) return std::nullopt;
    record.unitShift = uint32_t(shift);
    record.heldSize = Get(data + 8, 8);
    const uint64_t units = record.UnitCount();
    // The bit bytes must match exactly. A held size of 10000 at shift 12 gives 3 units, so 1 byte,
    // and the length must be 17.
    if (units > kMaxHeldRecordUnits || length - kFixedLength != (units + 7) / 8) return std::nullopt;
    record.units.assign(data + kFixedLength, data + length);
    return record;
}

RecordRead ReadHeldRecord(int fd, HeldRecord& out) {
    // The buffer is one byte larger than the largest valid record, so any longer attribute fails
    // with ERANGE and reads as malformed.
    uint8_t buffer[kFixedLength + kMaxHeldRecordUnits / 8 + 1];
    const ssize_t length = ::fgetxattr(fd, kHeldRecordName, buffer, sizeof(buffer));
    if (length < 0) {
        // No attribute, or a file system without extended attributes, means there is no record
        // rather than a failure.
        if (errno == ENODATA || errno == ENOTSUP) return RecordRead::kNone;
        return errno == ERANGE ? RecordRead::kMalformed : RecordRead::kFailed;
    }
    std::optional<HeldRecord> record = DecodeHeldRecord(buffer, size_t(length));
    if (!record) return RecordRead::kMalformed;
    out = std::move(*record);
    return RecordRead::kFound;
}

bool WriteHeldRecord(int fd, const HeldRecord& record) {
    const std::vector<uint8_t> bytes = EncodeHeldRecord(record);
    return ::fsetxattr(fd, kHeldRecordName, bytes.data(), bytes.size(), 0) == 0;
}

}  // namespace cv::volume
