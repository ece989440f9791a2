/*
 * ILCodeWriter appends opcodes and operands to a caller's ILCode vector, and ILCodeReader walks
 * the same bytes with a cursor starting at 0. Numbers are little-endian with fixed widths of 2 or
 * 8 bytes, and texts end with a zero byte. Each operand read returns nullopt and leaves the cursor
 * in place when the code ends first.
 */
#include "script/code.h"

#include <algorithm>

void ILCodeWriter::Text(std::string_view text) {
    Bytes(text);
    // The zero is what ILCodeReader::Text searches for to find the end.
    code_.push_back(0);
}

void ILCodeWriter::Bytes(std::string_view text) { code_.insert(code_.end(), text.begin(), text.end()); }

void ILCodeWriter::U16(uint16_t value) {
    // Low byte first, matching the reader's U16.
    code_.push_back(static_cast<uint8_t>(value & 0xFF));
    code_.push_back(static_cast<uint8_t>(value >> 8));
}

void ILCodeWriter::U64(uint64_t value) {
    for (int i = 0; i < 8; ++i) code_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::optional<std::string> ILCodeReader::Text() {
    const auto begin = code_.begin() + static_cast<std::ptrdiff_t>(pos_);
    const auto zero = std::find(begin, code_.end(), uint8_t{0});
    // Without a terminator the cursor stays put and the read fails.
    if (zero == code_.end()) return std::nullopt;
    std::string text(begin, zero);
    // The cursor moves past the zero, onto the next instruction.
    pos_ = static_cast<size_t>(zero - code_.begin()) + 1;
    return text;
}

std::optional<uint16_t> ILCodeReader::U16() {
    // The cursor is never past the end here, so the subtraction cannot wrap.
    if (code_.size() - pos_ < 2) return std::nullopt;
    const uint16_t value = static_cast<uint16_t>(code_[pos_] | (code_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
}

std::optional<uint64_t> ILCodeReader::U64() {
    if (code_.size() - pos_ < 8) return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(code_[pos_ + static_cast<size_t>(i)]) << (8 * i);
    pos_ += 8;
    return value;
}

// Stops at the first control byte or the end of the code, and returns the bytes passed over.
std::string ILCodeReader::SkipName() {
    const size_t start = pos_;
    while (pos_ < code_.size() && code_[pos_] >= 0x20) ++pos_;
    return std::string(code_.begin() + static_cast<std::ptrdiff_t>(start),
                       code_.begin() + static_cast<std::ptrdiff_t>(pos_));
}
