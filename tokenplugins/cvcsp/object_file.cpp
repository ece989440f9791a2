/*
 * Converts between the 44-byte object header and its fields. The signature sits at 0, the flags at
 * 4, the PIN marker at 8 and the 32-byte name field at 12, with integers little-endian. Names are
 * cut to 31 bytes both when written and when compared.
 */
#include "tokenplugins/cvcsp/object_file.h"

#include <algorithm>
#include <cstring>

namespace cvt::cvcsp {

namespace {

constexpr size_t kMaxName = kObjectNameField - 1;

uint32_t LittleEndian32(const uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void PutLittleEndian32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string_view Cut(std::string_view name) { return name.substr(0, std::min(name.size(), kMaxName)); }

}  // namespace

std::optional<ObjectHeader> ParseObjectHeader(const uint8_t* file, size_t size) {
    if (size < kObjectHeaderSize || LittleEndian32(file) != kObjectSignature) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(file + 12);
    // strnlen stops at 31, so a name field with no zero still gives at most 31 bytes, and byte 43
    // is never read.
    return ObjectHeader{LittleEndian32(file + 4), std::string(name, ::strnlen(name, kMaxName))};
}

void WriteObjectHeader(uint8_t* out, uint32_t flags, bool withPin, std::string_view name) {
    // Zeroing first pads the name field, so a written name always ends in a zero byte.
    std::memset(out, 0, kObjectHeaderSize);
    PutLittleEndian32(out, kObjectSignature);
    PutLittleEndian32(out + 4, flags);
    PutLittleEndian32(out + 8, withPin ? kWrittenWithPin : 0);
    name = Cut(name);
    std::memcpy(out + 12, name.data(), name.size());
}

bool SameObjectName(std::string_view stored, std::string_view wanted) { return Cut(stored) == Cut(wanted); }

}  // namespace cvt::cvcsp
