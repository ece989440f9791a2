#pragma once
// Reading and writing byte code. Every read is bounded by the end of the code:
// a truncated operand is reported, never read past.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/opcode.h"

using ILCode = std::vector<uint8_t>;

class ILCodeWriter {
public:
    explicit ILCodeWriter(ILCode& code) : code_(code) {}
    void Op(ILOpcode op) { code_.push_back(op); }
    // The text and its terminating zero.
    void Text(std::string_view text);
    // The text without a terminating zero (the name after the name marker).
    void Bytes(std::string_view text);
    void U16(uint16_t value);
    void U64(uint64_t value);

private:
    ILCode& code_;
};

class ILCodeReader {
public:
    explicit ILCodeReader(const ILCode& code) : code_(code) {}
    bool AtEnd() const { return pos_ >= code_.size(); }
    // The next byte; callers check AtEnd first.
    uint8_t Byte() { return code_[pos_++]; }
    // Operand reads: nullopt when the code ends before the operand does.
    std::optional<std::string> Text();
    std::optional<uint16_t> U16();
    std::optional<uint64_t> U64();
    // Skips the bytes of a name after the name marker: names hold no control
    // bytes and every opcode is one, so the name ends at the next byte below 0x20.
    std::string SkipName();

private:
    const ILCode& code_;
    size_t pos_ = 0;
};
