// The packed and letter forms of RTType. Both carry the same record: the type
// byte, then for a String or BLOB the 32-bit length (little-endian) and the
// data, otherwise the 8 value bytes. A value saved in either form reads back
// equal.
#include <cstring>
#include <vector>

#include "rtlib/rt_type.h"

namespace {

constexpr size_t kLengthBytes = 4;
constexpr size_t kValueBytes = 8;

void PutLength(uint8_t* out, uint32_t length) {
    // Little-endian order: 300 is stored as 2C 01 00 00.
    for (size_t i = 0; i < kLengthBytes; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
}

uint32_t GetLength(const uint8_t* in) {
    uint32_t length = 0;
    for (size_t i = 0; i < kLengthBytes; ++i) length |= static_cast<uint32_t>(in[i]) << (8 * i);
    return length;
}

[[noreturn]] void BadRecord(const char* what) { throw RTException(RTError::InvalidFormat, "RTType", what); }

bool IsKnownType(uint8_t t) { return t == 0 || (t >= 2 && t <= 5); }

}  // namespace

size_t RTType::SizeOf() const {
    // A String "ab" holds a, b, 0, so its record is 1 + 4 + 3 = 8 bytes; every non-data type takes
    // 9.
    if (HasDataType()) return 1 + kLengthBytes + (HasData() ? value_.length : 0);
    return 1 + kValueBytes;
}

// The caller provides at least SizeOf() bytes of buffer; valueBytes shortens only numeric records.
size_t RTType::Copy(uint8_t* buffer, size_t valueBytes) const {
    buffer[0] = static_cast<uint8_t>(type_);
    if (HasDataType()) {
        const uint32_t length = HasData() ? value_.length : 0;
        PutLength(buffer + 1, length);
        if (length > 0) std::memcpy(buffer + 1 + kLengthBytes, data_.get(), length);
        return 1 + kLengthBytes + length;
    }
    if (valueBytes > kValueBytes) {
        throw RTException(RTError::IndexOutOfBounds, "RTType", "Packed value wider than 8 bytes");
    }
    // A narrower width writes the leading bytes of the union in memory order, while the packed
    // constructor accepts only records with all eight bytes.
    std::memcpy(buffer + 1, value_.bytes, valueBytes);
    return 1 + valueBytes;
}

RTType::RTType(const uint8_t* packed, size_t size) : type_(type::Empty) {
    value_.i = 0;
    if (!packed || size < 1) BadRecord("Packed value is empty");
    if (!IsKnownType(packed[0])) BadRecord("Packed value names no type");
    const type t = static_cast<type>(packed[0]);
    if (t == type::String || t == type::BLOB) {
        if (size < 1 + kLengthBytes) BadRecord("Packed value is truncated");
        const uint32_t length = GetLength(packed + 1);
        // Subtracting from size instead of adding to length keeps this check from wrapping for a
        // length near 2^32.
        if (size - 1 - kLengthBytes < length) BadRecord("Packed value is truncated");
        const uint8_t* data = packed + 1 + kLengthBytes;
        if (t == type::String && length > 0 && data[length - 1] != 0) BadRecord("Packed text is not terminated");
        type_ = t;
        // A String saved without a block packs length 0 and reads back without one, so the two
        // still compare equal.
        if (length > 0) AssignData(data, length);  // length 0: a value without data
        return;
    }
    if (size < 1 + kValueBytes) BadRecord("Packed value is truncated");
    // Empty, Int and Double take all eight bytes as they are; bytes after the record are left for
    // the caller to check.
    std::memcpy(value_.bytes, packed + 1, kValueBytes);
    type_ = t;
}

std::string RTType::HexSave() const {
    std::vector<uint8_t> packed(SizeOf());
    Copy(packed.data());
    std::string text;
    text.reserve(2 * packed.size());
    for (uint8_t byte : packed) {
        // Byte 0x2C becomes "MC": the low nibble 12 gives M and the high nibble 2 gives C.
        text += static_cast<char>('A' + (byte & 0x0F));
        text += static_cast<char>('A' + (byte >> 4));
    }
    return text;
}

void RTType::HexInit(const char* text) {
    const size_t letters = text ? std::strlen(text) : 0;
    if (letters == 0 || letters % 2 != 0) BadRecord("Letter form has an odd or zero length");
    std::vector<uint8_t> packed(letters / 2);
    for (size_t i = 0; i < packed.size(); ++i) {
        const int low = text[2 * i] - 'A';
        const int high = text[2 * i + 1] - 'A';
        if (low < 0 || low > 15 || high < 0 || high > 15) BadRecord("Letter form holds a character outside A to P");
        packed[i] = static_cast<uint8_t>(low | (high << 4));
    }
    RTType value(packed.data(), packed.size());
    // The record's own size must match, so letters after a complete record are refused; Int 0
    // needs exactly 18 letters.
    if (value.SizeOf() != packed.size()) BadRecord("Letter form has trailing letters");
    // The swap comes after every check, so any throw leaves this value unchanged.
    Swap(value);
}
