#pragma once
// UTF-8 in memory; UTF-16LE where a record or file of the product holds wide
// characters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cv {

// Conversions; invalid sequences make them return false and leave out empty.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);
// UTF-16 as UTF-8 where invalid text has nothing to say (names in log lines,
// names compared with ours): empty for it.
std::string Utf8Of(std::u16string_view in);
// The same into the caller's buffer of `capacity` units, allocating nothing
// (so a password can stay in locked memory): false, with units 0, for
// invalid text or when it needs more than `capacity` units. Nothing is
// written past `capacity`; on false the buffer may hold a part.
bool Utf8ToUtf16Into(std::string_view in, char16_t* out, size_t capacity, size_t& units);
// The other way, into `capacity` bytes; kUtf8BytesPerUnit bytes a UTF-16 unit
// always suffice (a surrogate pair makes 4 bytes of its 2 units).
inline constexpr size_t kUtf8BytesPerUnit = 3;
bool Utf16ToUtf8Into(std::u16string_view in, char* out, size_t capacity, size_t& bytes);

// Case-insensitive (ASCII) comparison, as Windows names compare.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Two lowercase hex digits per byte.
std::string LowerHex(std::span<const uint8_t> bytes);

}  // namespace cv
