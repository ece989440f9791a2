/*
 * Encodes and decodes the logon record: user, password and domain as NUL-terminated UTF-16LE
 * strings whose 16-bit units are XORed with an index-dependent key, so one ScrambleRecord call
 * both hides and restores them.
 */
#include "cvgina/logon_record.h"

#include <algorithm>
#include <array>

#include "platform/base/text.h"

namespace cv::logon {

namespace {

// Little-endian: byte 2i is the low half, byte 2i+1 the high half.
uint16_t UnitAt(const uint8_t* data, size_t index) {
    return static_cast<uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

void PutUnit(uint8_t* data, size_t index, uint16_t unit) {
    data[2 * index] = static_cast<uint8_t>(unit & 0xFF);
    data[2 * index + 1] = static_cast<uint8_t>(unit >> 8);
}

// Copies units [begin, end) of the record as UTF-8 into a new locked buffer.
bool TakeString(const uint8_t* data, size_t begin, size_t end, WipedBuffer& out) {
    WipedBuffer wide;
    // The extra unit stays zero and ends the wide text before conversion.
    if (!wide.AllocateChars(end - begin + 1)) return false;
    for (size_t i = begin; i < end; ++i) wide.Text()[i - begin] = static_cast<char16_t>(UnitAt(data, i));
    out = wide;
    return out.ConvertToUtf8();
}

// Appends UTF-8 text and its NUL as UTF-16LE units at `units`.
bool PutString(std::string_view text, uint8_t* data, size_t capacity, size_t& units) {
    WipedBuffer wide;
    if (!wide.AllocateChars(text.size() + 1)) return false;
    size_t count = 0;
    if (!cv::Utf8ToUtf16Into(text, wide.Text(), wide.Chars(), count) || units + count + 1 > capacity) return false;
    for (size_t i = 0; i < count; ++i) PutUnit(data, units + i, wide.Text()[i]);
    units += count + 1;  // the NUL is already there: the buffer starts zeroed
    return true;
}

}  // namespace

uint16_t ScrambleKey(size_t index) { return static_cast<uint16_t>(0x6C2Bu + 40503u * static_cast<uint32_t>(index)); }

void ScrambleRecord(uint8_t* data, size_t size) {
    // An odd trailing byte stays untouched; with 5 bytes only units 0 and 1 change.
    for (size_t i = 0; i < size / 2; ++i) PutUnit(data, i, UnitAt(data, i) ^ ScrambleKey(i));
}

bool ParseLogonRecord(const uint8_t* data, size_t size, LogonCredentials& out) {
    out = {};
    if (data == nullptr || size % 2 != 0 || size < kMinRecordBytes) return false;
    const size_t units = size / 2;
    std::array<size_t, 4> starts{};  // where each string starts, and one past the third NUL
    size_t found = 0;
    // Example: units a,0,b,0,0 have NULs at 1, 3 and 4, so starts is {0,2,4,5}: user [0,1),
    // password [2,3), domain empty; units after the third NUL are ignored.
    for (size_t i = 0; i < units && found < 3; ++i) {
        if (UnitAt(data, i) == 0) starts[++found] = i + 1;
    }
    // Fewer than three NULs, an empty user or an empty password reject the record; an empty domain
    // is allowed.
    if (found < 3 || starts[1] == 1 || starts[2] == starts[1] + 1) return false;
    LogonCredentials parsed;
    if (!TakeString(data, starts[0], starts[1] - 1, parsed.user) ||
        !TakeString(data, starts[1], starts[2] - 1, parsed.password) ||
        !TakeString(data, starts[2], starts[3] - 1, parsed.domain)) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

bool BuildLogonRecord(std::string_view user, std::string_view password, std::string_view domain, WipedBuffer& out) {
    out.Release();
    if (domain.empty()) domain = kLocalDomain;
    // A UTF-8 byte never makes more than one UTF-16 unit.
    const size_t capacity = user.size() + password.size() + domain.size() + 3;
    WipedBuffer record;
    if (!record.AllocateChars(capacity)) return false;
    size_t units = 0;
    if (!PutString(user, record.Data(), capacity, units) || !PutString(password, record.Data(), capacity, units) ||
        !PutString(domain, record.Data(), capacity, units)) {
        return false;
    }
    // Keeps only the units written: "ab", "x", "d" fill all 2+1+1+3 = 7, while multi-byte UTF-8
    // leaves spare capacity that is dropped here.
    WipedBuffer exact;
    if (!exact.AllocateChars(units)) return false;
    std::copy_n(record.Data(), 2 * units, exact.Data());
    ScrambleRecord(exact.Data(), exact.Size());
    out = exact;
    return true;
}

}  // namespace cv::logon
