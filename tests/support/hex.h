/*
 * Converts between hex text and bytes, two digits per byte, high nibble first: 0xA5 is "a5".
 */
#pragma once
// Hex text <-> bytes for test vectors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::capi::test {

inline std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> bytes;
    // Pairs are read while two characters remain, so a trailing odd digit is dropped: "abc" gives
    // one byte, 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

inline std::string ToHex(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

}  // namespace cv::capi::test
