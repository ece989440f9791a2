/*
 * Parses the braced 38-character GUID text of the settings into a CryptGuid. It checks the shape
 * first (braces and four dashes at fixed offsets), then reads each hex field from its fixed
 * position. Any failure yields the zero GUID.
 */
#include "volume/algorithms/guid_text.h"

namespace cv::volume {
namespace {

constexpr size_t kBracedLength = 38;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at text[at]; false when one is not hex.
bool ReadHex(std::string_view text, size_t at, size_t digits, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = HexValue(text[at + i]);
        if (digit < 0) return false;
        value = value << 4 | uint64_t(digit);
    }
    return true;
}

bool ParseShape(std::string_view text, CryptGuid& out) {
    if (text.size() != kBracedLength || text.front() != '{' || text.back() != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-') {
        return false;
    }
    uint64_t data1 = 0, data2 = 0, data3 = 0, byte = 0;
    // Data1 is read from offsets 1 to 8, Data2 from 10 to 13 and Data3 from 15 to 18, between the
    // dashes at 9, 14 and 19.
    if (!ReadHex(text, 1, 8, data1) || !ReadHex(text, 10, 4, data2) || !ReadHex(text, 15, 4, data3)) return false;
    out.Data1 = uint32_t(data1);
    out.Data2 = uint16_t(data2);
    out.Data3 = uint16_t(data3);
    // Data4: two bytes before the last dash, six after it.
    constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    // Each Data4 byte is two digits; the offsets skip the dash at 24.
    for (size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteAt[i], 2, byte)) return false;
        out.Data4[i] = uint8_t(byte);
    }
    return true;
}

}  // namespace

bool ParseBracedGuid(std::string_view text, CryptGuid& out) {
    if (ParseShape(text, out)) return true;
    // ParseShape may already have written some fields before failing, so the whole GUID is reset.
    out = CryptGuid{};
    return false;
}

CryptGuid StringToGuid(const char* text) {
    CryptGuid guid{};
    // A null text is never parsed and leaves the zero GUID.
    if (text != nullptr) ParseBracedGuid(text, guid);
    return guid;
}

}  // namespace cv::volume
