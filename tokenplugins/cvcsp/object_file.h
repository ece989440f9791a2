#pragma once
// An object file on the card: a 44-byte header (signature, flag word, PIN
// marker, name; integers little-endian) and the object's data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvt::cvcsp {

inline constexpr uint32_t kObjectSignature = 0x98234978;
inline constexpr size_t kObjectHeaderSize = 44;
inline constexpr size_t kMaxObjectFileSize = 65535;
inline constexpr uint32_t kWrittenWithPin = 0x4E;
inline constexpr size_t kObjectNameField = 32;

struct ObjectHeader {
    uint32_t flags = 0;
    std::string name;  // at most 31 bytes: the field's byte 31 always ends it
};

// The header of a file's first bytes; none when they are fewer than 44 or
// lack the signature.
std::optional<ObjectHeader> ParseObjectHeader(const uint8_t* file, size_t size);

// Writes the 44-byte header; the name is cut to 31 bytes.
void WriteObjectHeader(uint8_t* out, uint32_t flags, bool withPin, std::string_view name);

// Names agree in their first 31 bytes.
bool SameObjectName(std::string_view stored, std::string_view wanted);

}  // namespace cvt::cvcsp
