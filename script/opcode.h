#pragma once
// The script byte code: one opcode byte, then its operands. Texts are 8-bit
// and end with a zero byte; argument counts are 16-bit little-endian; the
// operand of FunctionCallOptimized is 64 bits wide.
#include <cstdint>

enum ILOpcode : uint8_t {
    PushLiteral = 1,
    PushStringLiteral = 2,
    BeginArgs = 4,
    FunctionCall = 5,
    FunctionCallOptimized = 6,
    PushVar = 10,
    NameMarker = 11,
    Add = 14,
    Sub = 15,
    Mul = 16,
    Div = 17,
    Rem = 18,
    And = 19,
    Or = 20,
    Assign = 21,
    Indirect = 22,
    Use = 24,
    Call = 25,
    END = 26,
};

// The prefix under which provider libraries export script functions.
inline constexpr const char* kApiPrefix = "ILC_API_";
