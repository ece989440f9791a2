/*
 * Packs an index record into its fixed 40-byte layout and reads one back: the signature word at
 * offset 0, the flag word at 4 and the name at 8. PutWord and WordAt fix little-endian byte order
 * whatever the host's. Both directions cap the name at 31 bytes, so byte 39 is zero when written
 * and ignored when read.
 */
#include "tokenplugins/cvrusk/index_record.h"

#include <algorithm>
#include <cstring>

namespace cvt::rusk {

namespace {

constexpr size_t kNameOffset = 8;
constexpr size_t kNameSize = 32;

// Writes the low byte first, so 0x01020304 is stored as 04 03 02 01.
void PutWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t WordAt(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

std::array<uint8_t, kIndexRecordSize> EncodeIndexRecord(const IndexRecord& record) {
    std::array<uint8_t, kIndexRecordSize> bytes{};
    PutWord(bytes.data(), kIndexSignature);
    PutWord(bytes.data() + 4, record.flags);
    // The zero-filled array supplies the terminator. A 40-character name keeps only its first 31
    // bytes.
    std::memcpy(bytes.data() + kNameOffset, record.name.data(), std::min(record.name.size(), kNameSize - 1));
    return bytes;
}

std::optional<IndexRecord> DecodeIndexRecord(std::span<const uint8_t> file, RecordProblem* problem) {
    *problem = RecordProblem::kNone;
    if (file.size() != kIndexRecordSize) {
        *problem = RecordProblem::kSize;
        return std::nullopt;
    }
    if (WordAt(file.data()) != kIndexSignature) {
        *problem = RecordProblem::kSignature;
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const char*>(file.data() + kNameOffset);
    return IndexRecord{WordAt(file.data() + 4), std::string(name, ::strnlen(name, kNameSize - 1))};
}

}  // namespace cvt::rusk
