#pragma once
// The 40-byte index record of an object on a USB token (little-endian): the
// signature 0x98234978, the object's flag word, and its name in 32 bytes,
// NUL-terminated (the last byte is taken as 0 whatever it holds).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace cvt::rusk {

inline constexpr uint32_t kIndexSignature = 0x98234978;
inline constexpr uint32_t kIndexRecordSize = 40;

struct IndexRecord {
    uint32_t flags = 0;
    std::string name;
};

std::array<uint8_t, kIndexRecordSize> EncodeIndexRecord(const IndexRecord& record);

enum class RecordProblem { kNone, kSize, kSignature };

// The record a file holds; none, with why, for a file of another length or
// signature.
std::optional<IndexRecord> DecodeIndexRecord(std::span<const uint8_t> file, RecordProblem* problem);

}  // namespace cvt::rusk
