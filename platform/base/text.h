#pragma once
// UTF-8 in memory; UTF-16LE where a record or file of the product holds wide
// characters.
#include <string>
#include <string_view>

namespace cv {

// Conversions; invalid sequences make them return false and leave out empty.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Case-insensitive (ASCII) comparison, as Windows names compare.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace cv
