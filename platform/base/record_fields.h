#pragma once
// Fields of the product's packed records (driver requests and replies, the
// mount manager's records, the service's messages), read and written as
// bytes at their offsets: packed fields are not aligned, so a record is never
// reached through a cast pointer. The one way into such a record's fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace cv {

template <class Value>
Value FieldValue(const uint8_t* record, size_t offset) {
    Value value{};
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

template <class Value>
Value FieldValue(std::span<const uint8_t> record, size_t offset) {
    return FieldValue<Value>(record.data(), offset);
}

// Also an array field (a GUID's 16 bytes) from an array of the same size.
template <class Value>
void PutFieldValue(uint8_t* record, size_t offset, const Value& value) {
    std::memcpy(record + offset, &value, sizeof value);
}

// A wide text field of `characters` at `offset`, terminated within it.
struct WideField {
    size_t offset;
    size_t characters;
};

// The characters of a terminated wide field; false when it holds no
// terminator (or lies beyond the record), `out` then holding what it read.
inline bool FieldText(std::span<const uint8_t> record, WideField field, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < field.characters && field.offset + 2 * i + 2 <= record.size(); ++i) {
        const char16_t c = FieldValue<char16_t>(record, field.offset + 2 * i);
        if (c == u'\0') return true;
        out.push_back(c);
    }
    return false;
}

// `characters` wide characters at `offset`, as they stand (a counted name,
// whose length the record gives); the caller has checked they lie within it.
inline std::u16string FieldChars(const uint8_t* record, size_t offset, size_t characters) {
    std::u16string text(characters, u'\0');
    std::memcpy(text.data(), record + offset, characters * sizeof(char16_t));
    return text;
}

// Writes bytes of a length the record gives elsewhere (key material).
inline void PutFieldBytes(uint8_t* record, size_t offset, const void* bytes, size_t length) {
    if (length != 0) std::memcpy(record + offset, bytes, length);
}

// Writes the characters without a terminator (a counted name).
inline void PutFieldChars(uint8_t* record, size_t offset, std::u16string_view text) {
    PutFieldBytes(record, offset, text.data(), text.size() * sizeof(char16_t));
}

// Writes the text and its terminator into the field; false (nothing
// written) when it does not fit.
inline bool PutFieldText(uint8_t* record, WideField field, std::u16string_view text) {
    if (text.size() >= field.characters) return false;
    PutFieldChars(record, field.offset, text);
    PutFieldValue<char16_t>(record, field.offset + text.size() * sizeof(char16_t), u'\0');
    return true;
}

}  // namespace cv
