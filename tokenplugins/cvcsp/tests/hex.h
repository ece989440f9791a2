/*
 * Turns hex text into bytes, skipping every character that is not a hex digit, so spaces and other
 * separators are ignored and case does not matter.
 */
#pragma once
// Bytes written as hex pairs ("00 A4 00 00"), for readable expectations.
#include <cstdint>
#include <string_view>
#include <vector>

namespace cvt::cvcsp::test {

inline std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    // A trailing odd digit is dropped: "0A4" gives the single byte 0A.
    return bytes;
}

}  // namespace cvt::cvcsp::test
