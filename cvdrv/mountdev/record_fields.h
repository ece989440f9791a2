#pragma once
// Fields of the mount manager's request records, read and written as bytes
// at their offsets: the records are packed, so their fields are not aligned.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace cvdrv {

template <class Value>
Value FieldValue(std::span<const uint8_t> record, size_t offset) {
    Value value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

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
// terminator (or lies beyond the record).
inline bool FieldText(std::span<const uint8_t> record, WideField field, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < field.characters && field.offset + 2 * i + 2 <= record.size(); ++i) {
        const char16_t c = FieldValue<char16_t>(record, field.offset + 2 * i);
        if (c == u'\0') return true;
        out.push_back(c);
    }
    return false;
}

// Writes the text and its terminator into the field; false (nothing
// written) when it does not fit.
inline bool PutFieldText(uint8_t* record, WideField field, std::u16string_view text) {
    if (text.size() >= field.characters) return false;
    std::memcpy(record + field.offset, text.data(), text.size() * sizeof(char16_t));
    PutFieldValue<char16_t>(record, field.offset + text.size() * sizeof(char16_t), u'\0');
    return true;
}

}  // namespace cvdrv
